/*
 * Wraps one UDP file descriptor, which the object owns until it is destroyed. One factory opens it
 * connected to a resolved service address, the other bound to a local port. A move hands the
 * descriptor over and leaves -1 behind, so only one object closes it. Send and Receive name the
 * address in their errors with the where_ text the factory chose.
 */
#include "DatagramSocket.h"

#include "KivctlError.h"
#include "SocketAddress.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

DatagramSocket DatagramSocket::To(const KivctlOptions::Endpoint& service)
{
    const sockaddr_in address = SocketAddress::Resolve(service);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The object exists before the check so that its destructor closes a descriptor that was
    // opened before a failing connect; a negative fd is skipped there.
    DatagramSocket out(fd, service.Text());
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw KivctlError::Failure("cannot reach " + service.Text() + " by UDP: " + std::strerror(errno));
    return out;
}

DatagramSocket DatagramSocket::Listening(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    DatagramSocket out(fd, "UDP port " + std::to_string(port));
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw KivctlError::Failure("cannot listen on UDP port " + std::to_string(port) + ": " + std::strerror(errno));
    return out;
}

DatagramSocket::~DatagramSocket()
{
    if (fd_ >= 0)
        ::close(fd_);
}

DatagramSocket::DatagramSocket(DatagramSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), where_(std::move(other.where_))
{
}

void DatagramSocket::Send(std::span<const std::uint8_t> datagram, const char* what)
{
    const ssize_t sent = ::send(fd_, datagram.data(), datagram.size(), 0);
    if (sent != static_cast<ssize_t>(datagram.size()))
        throw KivctlError::Failure(std::string("cannot send the ") + what + " to " + where_ + ": " +
                                   (sent < 0 ? std::strerror(errno) : "sent in part"));
}

std::optional<DatagramSocket::Datagram> DatagramSocket::Receive(std::chrono::milliseconds limit, const char* what)
{
    pollfd p{fd_, POLLIN, 0};
    // A negative limit is clamped to 0, which makes poll return at once; a timeout or a poll error
    // both give nullopt.
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, limit.count())));
    if (ready <= 0)
        return std::nullopt;
    Datagram out;
    // 65536 bytes holds any UDP payload; the buffer is cut back to the received size once the
    // length is known.
    out.bytes.resize(65536);
    socklen_t size = sizeof out.from;
    const ssize_t n = ::recvfrom(fd_, out.bytes.data(), out.bytes.size(), 0, reinterpret_cast<sockaddr*>(&out.from),
                                 &size);
    if (n < 0) {
        // An interrupted or spurious wake-up is treated as no datagram, leaving the caller to
        // decide whether to wait again.
        if (errno == EINTR || errno == EAGAIN)
            return std::nullopt;
        // An aimed socket learns here that nothing listens at the far end.
        throw KivctlError::Failure(std::string("no ") + what + " from " + where_ + ": " + std::strerror(errno));
    }
    out.bytes.resize(static_cast<std::size_t>(n));
    return out;
}
