/*
 * Drives a listening acceptor by readiness. Listen opens, binds and listens, then arms Wait; each
 * finished wait calls OnAccept. The listener arms the next wait only if OnAccept called Accept,
 * which accepted_ records. Numbers in wait_ make handlers stale after Close or PauseAccept, and a
 * weak copy of life_ tells a handler whether the object still exists.
 */
#include "AsyncListener.h"

#include "AsyncSocket.h"

#include <asio/error.hpp>

#include <fcntl.h>

AsyncListener::AsyncListener(asio::io_context& loop)
    : acceptor_(loop), life_(std::make_shared<AsyncListener*>(this))
{
}

AsyncListener::~AsyncListener()
{
    *life_ = nullptr;
    Close();
}

bool AsyncListener::Listen(std::uint16_t port, int backlog, std::error_code& ec)
{
    if (acceptor_.is_open()) {
        ec = asio::error::already_open;
        return false;
    }
    acceptor_.open(asio::ip::tcp::v4(), ec);
    if (!ec)
        acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor_.bind(asio::ip::tcp::endpoint(asio::ip::address_v4::any(), port), ec);
    if (!ec)
        acceptor_.listen(backlog, ec);
    if (!ec)
        acceptor_.non_blocking(true, ec);
    if (ec) {
        Close();
        return false;
    }
    const int fd = acceptor_.native_handle();
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0)
        ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    // Clears a pause left over from an earlier run, so that waiting starts at once.
    paused_ = false;
    Wait();
    return true;
}

bool AsyncListener::Accept(AsyncSocket& into, std::error_code& ec)
{
    // Set before the open check, so even a failed Accept (would_block, for one) counts as handling
    // the notification, and waiting resumes.
    accepted_ = true;
    if (!acceptor_.is_open()) {
        ec = asio::error::bad_descriptor;
        return false;
    }
    // As a friend of AsyncSocket, the listener accepts straight into its socket_; Adopt then makes
    // it non-blocking and starts its read wait.
    into.Close();
    acceptor_.accept(into.socket_, ec);
    if (ec)
        return false;
    return into.Adopt(ec);
}

void AsyncListener::ResumeAccept()
{
    paused_ = false;
    Wait();
}

void AsyncListener::PauseAccept()
{
    paused_ = true;
    if (waiting_) {
        // Raising wait_ makes the cancelled handler stale, so it returns without calling OnAccept.
        ++wait_;
        waiting_ = false;
        std::error_code ignored;
        acceptor_.cancel(ignored);
    }
}

asio::ip::tcp::endpoint AsyncListener::GetLocalEndpoint(std::error_code& ec) const
{
    return acceptor_.local_endpoint(ec);
}

void AsyncListener::Close()
{
    ++wait_;
    waiting_ = false;
    if (acceptor_.is_open()) {
        std::error_code ignored;
        acceptor_.close(ignored);
    }
}

bool AsyncListener::IsOpen() const
{
    return acceptor_.is_open();
}

void AsyncListener::OnAccept(const std::error_code&) {}

void AsyncListener::Wait()
{
    if (waiting_ || paused_ || !acceptor_.is_open())
        return;
    waiting_ = true;
    const std::uint64_t wait = ++wait_;
    acceptor_.async_wait(asio::ip::tcp::acceptor::wait_read,
                         [token = std::weak_ptr<AsyncListener*>(life_), wait](const std::error_code& ec) {
                             const auto life = token.lock();
                             AsyncListener* self = life ? *life : nullptr;
                             if (self == nullptr || wait != self->wait_)
                                 return; // destroyed, closed, paused or superseded
                             self->waiting_ = false;
                             if (ec == asio::error::operation_aborted)
                                 return;
                             // Cleared before the call; only if OnAccept calls Accept does the
                             // listener wait again, and otherwise it stays idle until
                             // ResumeAccept.
                             self->accepted_ = false;
                             self->OnAccept(ec);
                             if (*life != nullptr && self->accepted_)
                                 self->Wait();
                         });
}
