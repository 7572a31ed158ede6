/*
 * TcpPeer wraps one loopback TCP socket that can be moved but not copied, and TcpDestination is a
 * blocking loopback listener whose Accept hands out TcpPeers. Connect starts a nonblocking connect
 * and waits for it to finish. Send, Receive, ReceiveSome and WaitClosed all poll against
 * deadlines, so a stuck peer ends a test with false or a short result rather than a hang.
 */
#include "TcpPeer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A deadline that has passed becomes 0, so poll returns at once instead of waiting without
    // end.
    return left > 0 ? static_cast<int>(left) : 0;
}

sockaddr_in Loopback(std::uint16_t port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

} // namespace

TcpPeer::~TcpPeer()
{
    Close();
}

// The source is left at -1, so its destructor does not close the descriptor that was moved.
TcpPeer::TcpPeer(TcpPeer&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

TcpPeer& TcpPeer::operator=(TcpPeer&& other) noexcept
{
    // Without this check, a self-move would close the very descriptor it is about to keep.
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void TcpPeer::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

TcpPeer TcpPeer::Connect(std::uint16_t port, std::chrono::milliseconds limit)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return {};
    const sockaddr_in addr = Loopback(port);
    // A loopback connect may finish at once and return 0, in which case there is no wait.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS) {
            ::close(fd);
            return {};
        }
        pollfd pfd{fd, POLLOUT, 0};
        int error = 0;
        socklen_t len = sizeof error;
        // POLLOUT signals that the connect has finished either way, and SO_ERROR tells whether it
        // succeeded. A timeout or any error closes the socket and returns an empty peer.
        if (::poll(&pfd, 1, static_cast<int>(limit.count())) != 1 ||
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
            ::close(fd);
            return {};
        }
    }
    return TcpPeer(fd);
}

bool TcpPeer::Send(const std::vector<std::uint8_t>& bytes)
{
    std::size_t done = 0;
    // One 30 s budget covers the whole send, not each chunk.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a closed peer give an error instead of a SIGPIPE that would kill the
        // test process.
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // Sockets from Connect are nonblocking and come here when the send buffer is full.
        // Accepted sockets block inside send instead.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd pfd{fd_, POLLOUT, 0};
            if (::poll(&pfd, 1, MillisecondsLeft(deadline)) <= 0)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

std::vector<std::uint8_t> TcpPeer::Receive(std::size_t n, std::chrono::milliseconds limit)
{
    std::vector<std::uint8_t> out;
    const auto deadline = Clock::now() + limit;
    // Stops early when the peer closes (recv returns 0), on an error or at the deadline, and
    // returns whatever has arrived.
    while (out.size() < n && fd_ >= 0) {
        pollfd pfd{fd_, POLLIN, 0};
        if (::poll(&pfd, 1, MillisecondsLeft(deadline)) <= 0)
            break;
        std::uint8_t buffer[65536];
        // Asks only for the remaining count, so bytes beyond n stay in the socket for the next
        // call.
        const std::size_t want = std::min(sizeof buffer, n - out.size());
        const ssize_t got = ::recv(fd_, buffer, want, 0);
        if (got <= 0) {
            if (got < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            break;
        }
        out.insert(out.end(), buffer, buffer + got);
    }
    return out;
}

std::vector<std::uint8_t> TcpPeer::ReceiveSome(std::chrono::milliseconds limit)
{
    std::vector<std::uint8_t> out;
    pollfd pfd{fd_, POLLIN, 0};
    if (fd_ < 0 || ::poll(&pfd, 1, static_cast<int>(limit.count())) <= 0)
        return out;
    std::uint8_t buffer[65536];
    // MSG_DONTWAIT keeps a blocking accepted socket from blocking here. The result is whatever one
    // recv returns, up to 64 KiB, possibly less than the peer sent.
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0)
        out.assign(buffer, buffer + got);
    return out;
}

bool TcpPeer::WaitClosed(std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (fd_ >= 0) {
        pollfd pfd{fd_, POLLIN, 0};
        if (::poll(&pfd, 1, MillisecondsLeft(deadline)) <= 0)
            return false;
        std::uint8_t buffer[4096];
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        // 0 means an orderly shutdown, and hard errors such as a reset also count as closed. Any
        // data read along the way is thrown away.
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
            return true;
    }
    // Reached only when the descriptor was already closed.
    return false;
}

std::string TcpPeer::LocalAddress() const
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    char text[INET_ADDRSTRLEN] = {};
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        !::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text))
        return {};
    return text;
}

TcpDestination::TcpDestination(std::uint16_t port, int backlog)
{
    // Unlike LoopbackListener, this listening socket is blocking, and a failure throws instead of
    // being reported through a flag.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr = Loopback(port);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, backlog) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("cannot listen on a loopback port");
    // getsockname gives the port actually bound, which matters when the requested port was 0.
    port_ = ntohs(addr.sin_port);
}

TcpDestination::~TcpDestination()
{
    Close();
}

void TcpDestination::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

TcpPeer TcpDestination::Accept(std::chrono::milliseconds limit)
{
    pollfd pfd{fd_, POLLIN, 0};
    // A closed listener or a timeout yields a default TcpPeer whose descriptor is -1.
    if (fd_ < 0 || ::poll(&pfd, 1, static_cast<int>(limit.count())) != 1)
        return {};
    // The accepted socket is blocking; only close-on-exec is set.
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return fd >= 0 ? TcpPeer(fd) : TcpPeer();
}

std::uint16_t UnusedTcpPort()
{
    // Bind an ephemeral port and let it go: nothing listens there afterwards.
    TcpDestination probe;
    return probe.Port();
}
