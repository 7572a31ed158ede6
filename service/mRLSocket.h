#pragma once

#include "AsyncListener.h"

class mRemoteStream;

// The listening socket of a remote stream: lets the destination side connect
// to the service on the port's listen port. Each arriving connection is
// offered to the owning stream, which accepts it only while idle; a
// connection left pending stays in the backlog until the stream resumes
// accepting. Lives on the loop's thread; owned by the stream.
class mRLSocket : public AsyncListener {
public:
    mRLSocket(asio::io_context& loop, mRemoteStream* owner);
    ~mRLSocket() override;

protected:
    void OnAccept(const std::error_code& ec) override;

private:
    mRemoteStream* owner_;
};
