/*
 * Turns asio readiness waits into the OnConnect, OnReceive, OnSend and OnClose notifications. At
 * most one read wait and one write wait are pending, numbered by readWait_ and writeWait_, so
 * Close makes older handlers stale. A finished read wait goes to ReadReady, which tells data apart
 * from end of stream before calling OnReceive. A finished write wait goes to WriteReady, which
 * either ends a connect (connecting_) or reports OnSend. Handlers hold a weak copy of life_,
 * cleared by the destructor, so an object destroyed inside a notification is not touched again.
 */
#include "AsyncSocket.h"

#include <asio/error.hpp>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>

namespace {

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

AsyncSocket::AsyncSocket(asio::io_context& loop)
    : loop_(loop), socket_(loop), life_(std::make_shared<AsyncSocket*>(this))
{
}

AsyncSocket::~AsyncSocket()
{
    *life_ = nullptr;
    Close();
}

bool AsyncSocket::Create(std::error_code& ec)
{
    if (socket_.is_open()) {
        ec = asio::error::already_open;
        return false;
    }
    socket_.open(asio::ip::tcp::v4(), ec);
    if (!ec)
        socket_.non_blocking(true, ec);
    if (ec) {
        Close();
        return false;
    }
    KeepFromChildren(socket_.native_handle());
    return true;
}

bool AsyncSocket::Connect(const asio::ip::tcp::endpoint& peer, std::error_code& ec)
{
    ec.clear();
    if (!socket_.is_open()) {
        ec = asio::error::bad_descriptor;
        return false;
    }
    // A second Connect while the first one's write wait is pending is refused.
    if (connecting_) {
        ec = asio::error::already_started;
        return false;
    }
    // asio's own connect waits for the result; the plain call does not.
    if (::connect(socket_.native_handle(), peer.data(), static_cast<socklen_t>(peer.size())) != 0 &&
        errno != EINPROGRESS && errno != EINTR) {
        // EINPROGRESS and EINTR both leave the connect running in the background, so only other
        // errors fail at once.
        ec = LastError();
        return false;
    }
    // Finished or not, the socket turns writable when the connect has ended.
    connecting_ = true;
    // A connect that has already finished still goes through WriteReady, so OnConnect always comes
    // from the loop and never from inside Connect.
    WaitWrite();
    return true;
}

std::size_t AsyncSocket::Receive(void* buffer, std::size_t n, std::error_code& ec)
{
    const std::size_t got = socket_.receive(asio::buffer(buffer, n), 0, ec);
    // asio reports a closed peer as eof.
    if (ec == asio::error::eof)
        ec.clear(); // end of stream: 0 bytes and no error
    return got;
}

std::size_t AsyncSocket::Send(const void* bytes, std::size_t n, std::error_code& ec)
{
    ec.clear();
    if (n == 0)
        return 0;
    const std::size_t took = socket_.send(asio::buffer(bytes, n), 0, ec);
    // Only a blocked or partial send arms the write wait; for example, 100 bytes with 60 taken
    // returns 60, and OnSend follows later.
    if (ec == asio::error::would_block || (!ec && took < n))
        WaitWrite();
    return took;
}

asio::ip::tcp::endpoint AsyncSocket::GetLocalEndpoint(std::error_code& ec) const
{
    return socket_.local_endpoint(ec);
}

asio::ip::tcp::endpoint AsyncSocket::GetPeerEndpoint(std::error_code& ec) const
{
    return socket_.remote_endpoint(ec);
}

void AsyncSocket::Close()
{
    // New numbers make handlers of waits cancelled here stale.
    ++readWait_;
    ++writeWait_;
    // connecting_ is cleared as well, so a Connect after Close and Create is not refused.
    reading_ = writing_ = connecting_ = false;
    if (socket_.is_open()) {
        std::error_code ignored;
        socket_.close(ignored);
    }
}

void AsyncSocket::Abort()
{
    if (socket_.is_open()) {
        std::error_code ignored;
        // Linger on with a zero timeout makes close send a reset and drop data not yet sent.
        socket_.set_option(asio::socket_base::linger(true, 0), ignored);
    }
    Close();
}

bool AsyncSocket::IsOpen() const
{
    return socket_.is_open();
}

void AsyncSocket::OnConnect(const std::error_code&) {}
void AsyncSocket::OnReceive(const std::error_code&) {}
void AsyncSocket::OnSend(const std::error_code&) {}
void AsyncSocket::OnClose(const std::error_code&) {}

bool AsyncSocket::Adopt(std::error_code& ec)
{
    socket_.non_blocking(true, ec);
    if (ec) {
        Close();
        return false;
    }
    KeepFromChildren(socket_.native_handle());
    // An accepted socket is already connected, so reading starts without any OnConnect.
    WaitRead();
    return true;
}

void AsyncSocket::WaitRead()
{
    if (reading_ || !socket_.is_open())
        return;
    reading_ = true;
    const std::uint64_t wait = ++readWait_;
    socket_.async_wait(asio::ip::tcp::socket::wait_read,
                       [token = std::weak_ptr<AsyncSocket*>(life_), wait](const std::error_code& ec) {
                           const auto life = token.lock();
                           AsyncSocket* self = life ? *life : nullptr;
                           if (self == nullptr || wait != self->readWait_)
                               return; // destroyed, closed or superseded
                           self->reading_ = false;
                           if (ec != asio::error::operation_aborted)
                               self->ReadReady(ec);
                       });
}

void AsyncSocket::WaitWrite()
{
    if (writing_ || !socket_.is_open())
        return;
    writing_ = true;
    const std::uint64_t wait = ++writeWait_;
    socket_.async_wait(asio::ip::tcp::socket::wait_write,
                       [token = std::weak_ptr<AsyncSocket*>(life_), wait](const std::error_code& ec) {
                           const auto life = token.lock();
                           AsyncSocket* self = life ? *life : nullptr;
                           if (self == nullptr || wait != self->writeWait_)
                               return;
                           self->writing_ = false;
                           if (ec != asio::error::operation_aborted)
                               self->WriteReady(ec);
                       });
}

void AsyncSocket::ReadReady(const std::error_code& ec)
{
    if (ec) {
        OnClose(ec);
        return;
    }
    // Taken before OnReceive, because that notification may destroy the object and life_ with it.
    const std::weak_ptr<AsyncSocket*> token = life_;
    // Readable with nothing to read is the end of the stream, a failure or
    // a spurious wake-up; a one-byte peek tells which.
    std::error_code query;
    const std::size_t waiting = socket_.available(query);
    // The peek does not remove the byte, so Receive still gets it.
    if (query || waiting == 0) {
        char probe = 0;
        const ssize_t r = ::recv(socket_.native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
        if (r == 0) {
            OnClose({});
            return;
        }
        if (r < 0) {
            // A spurious wake-up waits again without notifying the derived class.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                WaitRead();
            else
                OnClose(LastError());
            return;
        }
    }
    OnReceive({});
    const auto life = token.lock();
    if (life && *life != nullptr)
        WaitRead(); // does nothing when the notification closed the socket
}

void AsyncSocket::WriteReady(const std::error_code& ec)
{
    // With no connect pending, this write wait came from Send, and ec goes to OnSend as it is.
    if (!connecting_) {
        OnSend(ec);
        return;
    }
    connecting_ = false;
    std::error_code result = ec;
    if (!result) {
        int error = 0;
        socklen_t length = sizeof error;
        // SO_ERROR holds the outcome of the connect; being writable alone does not mean the
        // connect succeeded.
        if (::getsockopt(socket_.native_handle(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            result = LastError();
        else if (error != 0)
            result = std::error_code(error, asio::error::get_system_category());
    }
    // The read wait is armed before OnConnect, so a notification that closes the socket still
    // cancels it: Close raises readWait_.
    if (!result)
        WaitRead();
    OnConnect(result);
}
