/*
 * Opens a nonblocking IPv4 listening socket, sets the optional receive buffer and segment size
 * before bind so that accepted connections inherit them, and records the port the system actually
 * bound. HasPending polls for a queued connection, and Accept takes one only after that poll
 * succeeds, so connections a test never accepts stay in the backlog. Close and the destructor both
 * release the descriptor and leave fd_ at -1.
 */
#include "LoopbackListener.h"

#include <arpa/inet.h>
#include <cmath>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

LoopbackListener::LoopbackListener(const std::string& address, int backlog, std::uint16_t port, int receiveBuffer,
                                   int maxSegment)
{
    // If this fails, fd_ stays negative and port_ stays 0, so ok() reports false and Port() gives
    // 0.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return;
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (receiveBuffer > 0)
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (maxSegment > 0)
        ::setsockopt(fd_, IPPROTO_TCP, TCP_MAXSEG, &maxSegment, sizeof maxSegment);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    socklen_t length = sizeof local;
    // getsockname reads back the bound port, which turns a requested port 0 into the system's
    // choice. Any failing step closes the socket, so ok() turns false.
    if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 || ::listen(fd_, backlog) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        Close();
        return;
    }
    port_ = ntohs(local.sin_port);
}

LoopbackListener::~LoopbackListener()
{
    Close();
}

bool LoopbackListener::HasPending(double limit)
{
    pollfd p{fd_, POLLIN, 0};
    // limit is in seconds and is rounded to poll's milliseconds, so 0.25 becomes 250. On a closed
    // listener poll ignores the negative descriptor, waits out the limit and returns 0, so the
    // result is false.
    return ::poll(&p, 1, static_cast<int>(std::lround(limit * 1000.0))) == 1;
}

std::optional<LoopbackConnection> LoopbackListener::Accept(double limit)
{
    if (!HasPending(limit))
        return std::nullopt;
    // The accepted socket is nonblocking as well. If the connection vanished between the poll and
    // the accept, the caller gets no value.
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    return LoopbackConnection(fd);
}

void LoopbackListener::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

std::uint16_t LoopbackListener::FreePort()
{
    // The probe binds, reads its port and closes when it goes out of scope. The returned port is
    // free at that moment, but nothing reserves it afterwards.
    LoopbackListener probe;
    return probe.Port();
}
