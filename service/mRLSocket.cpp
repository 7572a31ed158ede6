/*
 * Passes each accept notification of the listening socket on to its owning remote stream.
 */
#include "mRLSocket.h"

#include "mRemoteStream.h"

mRLSocket::mRLSocket(asio::io_context& loop, mRemoteStream* owner) : AsyncListener(loop), owner_(owner) {}

mRLSocket::~mRLSocket() = default;

void mRLSocket::OnAccept(const std::error_code& ec)
{
    // Errors are passed on as well, and the stream decides whether to accept.
    owner_->AcceptConnection(ec);
}
