#include "UdpPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in Loopback(std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// A socket bound to a free loopback port, and that port.
int BindFree(std::uint16_t& port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a = Loopback(0);
    socklen_t length = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

} // namespace

UdpPeer::UdpPeer()
{
    // On failure fd_ stays -1, which ok() reports, and port_ keeps 0.
    fd_ = BindFree(port_);
}

UdpPeer::~UdpPeer()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool UdpPeer::SendTo(std::uint16_t port, const Bytes& bytes) const
{
    const sockaddr_in to = Loopback(port);
    const ssize_t r = ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return r == static_cast<ssize_t>(bytes.size());
}

std::optional<UdpPeer::Datagram> UdpPeer::Receive(std::chrono::milliseconds limit) const
{
    const auto end = Clock::now() + limit;
    // 65536 bytes hold any IPv4 UDP payload, so a datagram is never cut short. The buffer is then
    // shrunk to the datagram's length.
    Bytes buffer(65536);
    for (;;) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t r =
            ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (r >= 0) {
            buffer.resize(static_cast<std::size_t>(r));
            return Datagram{std::move(buffer), ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
        }
        if (errno != EAGAIN && errno != EINTR)
            return std::nullopt;
        // Recomputed on each pass so the total wait stays within limit. poll's result is not
        // checked because the next recvfrom decides.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0)
            return std::nullopt;
        pollfd p{fd_, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left));
    }
}

std::uint16_t UdpPeer::UnusedPort()
{
    std::uint16_t port = 0;
    const int fd = BindFree(port);
    if (fd < 0)
        return 0;
    ::close(fd);
    return port;
}
