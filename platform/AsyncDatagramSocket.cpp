/*
 * Wraps an asio UDP socket so that readiness, not a finished read, drives the derived class.
 * Create opens and binds a non-blocking IPv4 socket and, when notifications are asked for,
 * WaitRead arms one async_wait whose handler calls OnReceive and then arms the next wait. Each
 * wait carries a number from readWait_, and both Close and each new wait raise it, so a handler
 * whose number no longer matches returns without effect. The handler reaches the object only
 * through a weak copy of life_, whose pointee the destructor sets to null. ReceiveFrom calls
 * recvfrom directly so that it can pass MSG_TRUNC.
 */
#include "AsyncDatagramSocket.h"

#include <asio/error.hpp>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>

namespace {

// Reads errno, so it must be called right after the failing system call, before anything else can
// change errno.
std::error_code LastError()
{
    return {errno, asio::error::get_system_category()};
}

// The service starts other programs; its sockets must not leak into them.
void KeepFromChildren(int fd)
{
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0)
        ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

} // namespace

AsyncDatagramSocket::AsyncDatagramSocket(asio::io_context& loop)
    : loop_(loop), socket_(loop), life_(std::make_shared<AsyncDatagramSocket*>(this))
{
}

// The pointee of life_ is cleared first, so any handler still queued finds null and returns; Close
// then shuts the descriptor.
AsyncDatagramSocket::~AsyncDatagramSocket()
{
    *life_ = nullptr;
    Close();
}

bool AsyncDatagramSocket::Create(std::uint16_t port, bool notifyReceive, std::error_code& ec)
{
    // A second Create is refused with already_open and leaves the open socket as it is.
    if (socket_.is_open()) {
        ec = asio::error::already_open;
        return false;
    }
    socket_.open(asio::ip::udp::v4(), ec);
    if (!ec)
        socket_.non_blocking(true, ec);
    if (!ec)
        socket_.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), port), ec);
    // A failure at any step closes whatever was opened, so a failed Create leaves the object
    // closed and ready for another try.
    if (ec) {
        Close();
        return false;
    }
    KeepFromChildren(socket_.native_handle());
    notify_ = notifyReceive;
    // WaitRead arms nothing unless notify_ is set, which is why notify_ is assigned before this
    // call.
    WaitRead();
    return true;
}

std::size_t AsyncDatagramSocket::ReceiveFrom(void* buffer, std::size_t n, asio::ip::udp::endpoint& sender,
                                             std::error_code& ec)
{
    ec.clear();
    if (!socket_.is_open()) {
        ec = asio::error::bad_descriptor;
        return 0;
    }
    // MSG_TRUNC makes the call answer the datagram's whole length, so that
    // a cut datagram can be told from one that fitted.
    socklen_t length = static_cast<socklen_t>(sender.capacity());
    // Only EINTR restarts the call; any other failure ends it.
    for (;;) {
        const ssize_t r = ::recvfrom(socket_.native_handle(), buffer, n, MSG_TRUNC | MSG_DONTWAIT, sender.data(),
                                     &length);
        if (r >= 0) {
            // An IPv4 socket's addresses always fit; resize would throw otherwise.
            if (length <= sender.capacity())
                sender.resize(length);
            return static_cast<std::size_t>(r);
        }
        if (errno == EINTR)
            continue;
        ec = (errno == EAGAIN || errno == EWOULDBLOCK) ? std::error_code(asio::error::would_block) : LastError();
        return 0;
    }
}

std::size_t AsyncDatagramSocket::SendTo(const void* bytes, std::size_t n, const asio::ip::udp::endpoint& peer,
                                        std::error_code& ec)
{
    ec.clear();
    if (!socket_.is_open()) {
        ec = asio::error::bad_descriptor;
        return 0;
    }
    return socket_.send_to(asio::buffer(bytes, n), peer, 0, ec);
}

asio::ip::udp::endpoint AsyncDatagramSocket::GetLocalEndpoint(std::error_code& ec) const
{
    return socket_.local_endpoint(ec);
}

void AsyncDatagramSocket::Close()
{
    // A new number makes the handler of a wait cancelled here stale.
    ++readWait_;
    // With notify_ cleared, a later Create decides afresh whether notifications follow.
    reading_ = false;
    notify_ = false;
    if (socket_.is_open()) {
        std::error_code ignored;
        socket_.close(ignored);
    }
}

bool AsyncDatagramSocket::IsOpen() const
{
    return socket_.is_open();
}

void AsyncDatagramSocket::OnReceive(const std::error_code&) {}

void AsyncDatagramSocket::WaitRead()
{
    // At most one wait is pending at a time; with notify_ clear or the socket closed, nothing is
    // armed.
    if (!notify_ || reading_ || !socket_.is_open())
        return;
    reading_ = true;
    // For example, if Close runs after this wait is armed, readWait_ goes from 5 to 6 and the
    // handler holding 5 returns without calling OnReceive.
    const std::uint64_t wait = ++readWait_;
    socket_.async_wait(asio::ip::udp::socket::wait_read,
                       [token = std::weak_ptr<AsyncDatagramSocket*>(life_), wait](const std::error_code& ec) {
                           const auto life = token.lock();
                           AsyncDatagramSocket* self = life ? *life : nullptr;
                           if (self == nullptr || wait != self->readWait_)
                               return; // destroyed, closed or superseded
                           self->reading_ = false;
                           // A cancelled wait is not passed on to OnReceive and is not armed
                           // again.
                           if (ec == asio::error::operation_aborted)
                               return;
                           self->OnReceive(ec);
                           // The notification may have destroyed or closed
                           // the socket; a failed wait is not repeated.
                           if (!ec && *life != nullptr)
                               self->WaitRead();
                       });
}
