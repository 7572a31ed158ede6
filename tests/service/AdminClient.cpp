/*
 * A test's loopback TCP client of the administration port, plus helpers that read the kernel's
 * socket tables. Connect makes a nonblocking socket bound to the chosen local address and waits
 * for the connect with poll; Send, Receive, ReceiveSome and WaitClosed each poll the one
 * descriptor before a send or recv. SendAlone and WaitRead decide that the service has read a
 * message by finding both ends of this connection in /proc/net/tcp through ReadTcpTable, which
 * LinkConnectionCount and OpenConnectionsTo also use. Only one client owns a descriptor at a time:
 * a move hands it over and leaves -1 behind.
 */
#include "AdminClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Time to the deadline as a poll timeout, clamped to 0 once it has passed, because a negative
// timeout would make poll wait without end.
int MillisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

sockaddr_in Address(const std::string& text, std::uint16_t port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, text.c_str(), &addr.sin_addr);
    return addr;
}

// peer picks getpeername (the service's port) over getsockname (ours); 0 when the call fails, as
// on a closed descriptor.
std::uint16_t PortOf(int fd, bool peer)
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    const int r = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                       : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return r == 0 ? ntohs(addr.sin_port) : 0;
}

// A 157-byte header and one 256-byte record per port: 157, 413 and 669 are complete replies, while
// 200 or 412 are not.
bool ValidReplyLength(std::size_t n)
{
    return n >= 157 && (n - 157) % 256 == 0;
}

struct TcpEntry {
    unsigned localPort = 0;
    unsigned remotePort = 0;
    unsigned state = 0;
    unsigned long txQueue = 0;
    unsigned long rxQueue = 0;
    unsigned long inode = 0;
};

// The IPv4 TCP sockets of this network namespace.
std::vector<TcpEntry> ReadTcpTable()
{
    std::vector<TcpEntry> entries;
    std::ifstream file("/proc/net/tcp");
    std::string line;
    std::getline(file, line); // the column titles
    while (std::getline(file, line)) {
        TcpEntry e;
        unsigned localAddress = 0, remoteAddress = 0;
        // Addresses and ports are hex; the skipped fields are the timer, retransmits, uid and
        // timeout, then the inode in decimal. A row that does not yield all eight values is
        // dropped. Callers match on ports alone.
        if (std::sscanf(line.c_str(), " %*u: %x:%x %x:%x %x %lx:%lx %*x:%*x %*x %*u %*u %lu", &localAddress,
                        &e.localPort, &remoteAddress, &e.remotePort, &e.state, &e.txQueue, &e.rxQueue,
                        &e.inode) == 8)
            entries.push_back(e);
    }
    return entries;
}

// The hex state codes of /proc/net/tcp.
constexpr unsigned kTimeWait = 0x06;
constexpr unsigned kListen = 0x0A;

} // namespace

AdminClient::~AdminClient()
{
    Close();
}

AdminClient::AdminClient(AdminClient&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

AdminClient& AdminClient::operator=(AdminClient&& other) noexcept
{
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

AdminClient AdminClient::Connect(std::uint16_t port, const std::string& from, std::chrono::milliseconds limit,
                                 int receiveBuffer)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return {};
    // Owning the descriptor at once lets every early return of an empty client close it through
    // the destructor.
    AdminClient client(fd);
    // Set before connect, so the connection is made with the smaller buffer.
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    const sockaddr_in local = Address(from, 0);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        return {};
    const sockaddr_in peer = Address("127.0.0.1", port);
    // A nonblocking connect normally reports EINPROGRESS; the socket turns writable when it
    // completes, and SO_ERROR then tells success from a refusal. A poll timeout gives an empty
    // client.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        if (errno != EINPROGRESS)
            return {};
        pollfd pfd{fd, POLLOUT, 0};
        int error = 0;
        socklen_t len = sizeof error;
        if (::poll(&pfd, 1, static_cast<int>(limit.count())) != 1 ||
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0)
            return {};
    }
    return client;
}

std::uint16_t AdminClient::LocalPort() const
{
    return PortOf(fd_, false);
}

std::uint16_t AdminClient::ServicePort() const
{
    return PortOf(fd_, true);
}

bool AdminClient::Send(const Bytes& bytes)
{
    if (fd_ < 0)
        return false;
    pollfd pfd{fd_, POLLOUT, 0};
    // Waits up to 10 s for room; a send that writes only part of the bytes returns false, and the
    // rest is never sent.
    if (::poll(&pfd, 1, 10000) != 1)
        return false;
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return n == static_cast<ssize_t>(bytes.size());
}

bool AdminClient::SendAlone(const Bytes& bytes, std::chrono::milliseconds limit)
{
    return Send(bytes) && WaitRead(limit);
}

bool AdminClient::WaitRead(std::chrono::milliseconds limit) const
{
    const auto deadline = Clock::now() + limit;
    // Rechecks every millisecond; false once the deadline passes with bytes still queued.
    while (!QueuesEmpty()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

bool AdminClient::QueuesEmpty() const
{
    const unsigned mine = LocalPort();
    const unsigned theirs = ServicePort();
    // A side that is not listed is gone (closed or reset): nothing of it waits.
    bool sent = true;
    bool read = true;
    for (const TcpEntry& e : ReadTcpTable()) {
        // The listener and an older connection's TIME_WAIT row can share these ports, so they must
        // not decide.
        if (e.state == kTimeWait || e.state == kListen)
            continue;
        // Our row's txQueue counts bytes sent but not yet acknowledged; the service's row's
        // rxQueue counts bytes it has not read yet.
        if (e.localPort == mine && e.remotePort == theirs)
            sent = e.txQueue == 0;
        else if (e.localPort == theirs && e.remotePort == mine)
            read = e.rxQueue == 0;
    }
    return sent && read;
}

std::optional<AdminClient::Bytes> AdminClient::Status(std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    // One deadline covers both the wait for the request to be read and the whole reply.
    if (!SendAlone({0x00}, limit))
        return std::nullopt;
    Bytes reply;
    // Chunks are joined until the total is a complete reply length; a chunk that comes back empty
    // (timeout or close) discards what was gathered.
    while (!ValidReplyLength(reply.size())) {
        const Bytes more = ReceiveSome(std::chrono::milliseconds(MillisecondsLeft(deadline)));
        if (more.empty())
            return std::nullopt;
        reply.insert(reply.end(), more.begin(), more.end());
    }
    return reply;
}

AdminClient::Bytes AdminClient::Receive(std::size_t n, std::chrono::milliseconds limit)
{
    Bytes out;
    const auto deadline = Clock::now() + limit;
    while (out.size() < n && fd_ >= 0) {
        pollfd pfd{fd_, POLLIN, 0};
        if (::poll(&pfd, 1, MillisecondsLeft(deadline)) <= 0)
            break;
        std::uint8_t buffer[65536];
        // Never asks for more than is still missing, so the bytes of a later message stay queued.
        const std::size_t want = std::min(sizeof buffer, n - out.size());
        const ssize_t got = ::recv(fd_, buffer, want, 0);
        if (got <= 0) {
            // EAGAIN or an interrupt is retried; 0 means the service closed.
            if (got < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            break;
        }
        out.insert(out.end(), buffer, buffer + got);
    }
    return out;
}

AdminClient::Bytes AdminClient::ReceiveSome(std::chrono::milliseconds limit)
{
    Bytes out;
    pollfd pfd{fd_, POLLIN, 0};
    // The descriptor check comes first, so poll never runs on -1. A single recv returns whatever
    // is queued, so a reply may come in several calls.
    if (fd_ < 0 || ::poll(&pfd, 1, static_cast<int>(limit.count())) <= 0)
        return out;
    std::uint8_t buffer[65536];
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0)
        out.assign(buffer, buffer + got);
    return out;
}

bool AdminClient::WaitClosed(std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    // Data still arriving is read and dropped; only end of stream or a socket error such as a
    // reset counts as closed.
    while (fd_ >= 0) {
        pollfd pfd{fd_, POLLIN, 0};
        if (::poll(&pfd, 1, MillisecondsLeft(deadline)) <= 0)
            return false;
        std::uint8_t buffer[4096];
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
            return true;
    }
    return false;
}

void AdminClient::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void AdminClient::Reset()
{
    if (fd_ >= 0) {
        // Linger on with a zero timeout makes close send a reset and drop unsent data instead of
        // an orderly end.
        const linger hard{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    Close();
}

// Port 0 lets the kernel choose; the socket is closed again, so the port is only free at that
// moment. 0 on failure.
std::uint16_t UnusedUdpPort()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = Address("127.0.0.1", 0);
    socklen_t len = sizeof addr;
    std::uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

int LinkConnectionCount(int pid, std::uint16_t port)
{
    namespace fs = std::filesystem;
    // Entries without an inode, such as TIME_WAIT ones, are left out.
    std::set<unsigned long> connections;
    for (const TcpEntry& e : ReadTcpTable())
        if (e.localPort == port && e.state != kListen && e.inode != 0)
            connections.insert(e.inode);
    int count = 0;
    std::error_code error;
    // A directory error stops the count with what was found so far; links that cannot be read are
    // skipped.
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end; !error && it != end;
         it.increment(error)) {
        std::error_code linkError;
        const std::string target = fs::read_symlink(it->path(), linkError).string();
        unsigned long inode = 0;
        if (!linkError && std::sscanf(target.c_str(), "socket:[%lu]", &inode) == 1 && connections.contains(inode))
            ++count;
    }
    return count;
}

int OpenConnectionsTo(std::uint16_t port)
{
    int count = 0;
    // Connections still in the backlog count, and so do ones in a closing state other than
    // TIME_WAIT.
    for (const TcpEntry& e : ReadTcpTable())
        if (e.localPort == port && e.state != kListen && e.state != kTimeWait)
            ++count;
    return count;
}
