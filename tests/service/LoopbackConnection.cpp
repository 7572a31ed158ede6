/*
 * Implements the test's TCP endpoint on a non-blocking socket, turning connect, send and recv into
 * bounded waits: a deadline is computed from seconds and poll is called in slices of at most 100
 * ms until it passes. Open wraps the descriptor before connecting, so every failure path closes
 * it, and ownership then moves into the returned optional. Reads and writes retry on EAGAIN and
 * EINTR and stop on other errors or at the deadline.
 */
#include "LoopbackConnection.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point After(double seconds)
{
    // Fractional seconds are kept, e.g. 0.25 gives a point 250 ms from now.
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

int MillisecondsLeft(Clock::time_point end)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    // Clamping to zero keeps poll from receiving a negative timeout, which would make it wait
    // without limit.
    return left > 0 ? static_cast<int>(left) : 0;
}

std::string AddressText(const sockaddr_in& address)
{
    // The zero-filled buffer yields an empty string if the conversion fails.
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return text;
}

} // namespace

LoopbackConnection::LoopbackConnection(int fd) : fd_(fd) {}

LoopbackConnection::~LoopbackConnection()
{
    Close();
}

LoopbackConnection::LoopbackConnection(LoopbackConnection&& other) noexcept : fd_(other.fd_)
{
    // The source is left at -1 so that its destructor does not close the moved descriptor.
    other.fd_ = -1;
}

LoopbackConnection& LoopbackConnection::operator=(LoopbackConnection&& other) noexcept
{
    // Without this check a self-move would close the descriptor and then adopt the -1 that Close
    // left behind.
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

std::optional<LoopbackConnection> LoopbackConnection::Open(const std::string& address, std::uint16_t port,
                                                           double limit)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    // Owning the descriptor at once means every early nullopt return closes it.
    LoopbackConnection connection(fd);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1)
        return std::nullopt;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        // A non-blocking connect usually reports EINPROGRESS; writability then marks completion,
        // and SO_ERROR tells success apart from a refused or failed attempt.
        if (errno != EINPROGRESS)
            return std::nullopt;
        pollfd p{fd, POLLOUT, 0};
        // With the default 5.0 this is a single poll of about 5000 ms, which returns 0 on timeout.
        if (::poll(&p, 1, MillisecondsLeft(After(limit))) != 1)
            return std::nullopt;
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return std::nullopt;
    }
    return connection;
}

bool LoopbackConnection::Write(const std::vector<std::uint8_t>& bytes, double limit)
{
    const auto end = After(limit);
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // that would end the test process.
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // A zero-byte send, or EAGAIN or EINTR, falls through to waiting for writability until the
        // deadline.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (Clock::now() >= end)
            return false;
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, std::min(MillisecondsLeft(end), 100));
    }
    return true;
}

std::vector<std::uint8_t> LoopbackConnection::Read(std::size_t n, double limit)
{
    const auto end = After(limit);
    std::vector<std::uint8_t> got;
    std::uint8_t chunk[65536];
    while (got.size() < n) {
        // Each recv asks for at most the bytes still missing, capped by the 64 KiB stack buffer.
        const ssize_t r = ::recv(fd_, chunk, std::min(sizeof chunk, n - got.size()), 0);
        if (r > 0) {
            got.insert(got.end(), chunk, chunk + r);
            continue;
        }
        // End of stream or a hard error ends the loop, so the result may hold fewer than n bytes.
        if (r == 0 || (errno != EAGAIN && errno != EINTR))
            break;
        if (Clock::now() >= end)
            break;
        pollfd p{fd_, POLLIN, 0};
        ::poll(&p, 1, std::min(MillisecondsLeft(end), 100));
    }
    return got;
}

std::vector<std::uint8_t> LoopbackConnection::ReadFor(double seconds)
{
    // size_t(-1) is the largest count, so reading stops only on close, error or the time limit.
    return Read(static_cast<std::size_t>(-1), seconds);
}

bool LoopbackConnection::WaitClosed(double limit)
{
    const auto end = After(limit);
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t r = ::recv(fd_, chunk, sizeof chunk, 0);
        if (r == 0)
            return true;
        if (r < 0 && errno != EAGAIN && errno != EINTR)
            return true; // reset by the peer
        // Received data is discarded; only the end of the stream matters here.
        if (r > 0)
            continue;
        if (Clock::now() >= end)
            return false;
        pollfd p{fd_, POLLIN, 0};
        ::poll(&p, 1, std::min(MillisecondsLeft(end), 100));
    }
}

bool LoopbackConnection::WaitHangUp(double limit)
{
    const auto end = After(limit);
    for (;;) {
        // POLLRDHUP reports that the peer shut down its side without consuming pending data, and
        // poll reports POLLHUP and POLLERR even though they are not requested.
        pollfd p{fd_, POLLRDHUP, 0};
        if (::poll(&p, 1, std::min(MillisecondsLeft(end), 100)) == 1 &&
            (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
            return true;
        if (Clock::now() >= end)
            return false;
    }
}

std::string LoopbackConnection::LocalAddress() const
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    // A failed getsockname leaves the zeroed address, which prints as 0.0.0.0.
    return AddressText(address);
}

std::string LoopbackConnection::PeerAddress() const
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    return AddressText(address);
}

void LoopbackConnection::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Setting -1 makes repeated calls and the later destructor call harmless.
    fd_ = -1;
}
