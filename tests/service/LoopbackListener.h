#pragma once

#include "LoopbackConnection.h"

#include <cstdint>
#include <optional>
#include <string>

// A test's TCP listener on a loopback address and a port of the system's
// choice, playing a stream's destination. It accepts only when asked, so
// connections can be left waiting in its backlog.
class LoopbackListener {
public:
    // port 0 lets the system choose. receiveBuffer > 0 sets SO_RCVBUF and
    // maxSegment > 0 the segment size offered to peers (TCP_MAXSEG); accepted
    // connections inherit both. Small values make a connection that the
    // test does not read fill up after little data (a peer's send buffer
    // is sized from the segment size).
    explicit LoopbackListener(const std::string& address = "127.0.0.1", int backlog = 5, std::uint16_t port = 0,
                              int receiveBuffer = 0, int maxSegment = 0);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    bool ok() const { return fd_ >= 0; }
    std::uint16_t Port() const { return port_; }

    // True when a connection waits to be accepted within the limit.
    bool HasPending(double limit);
    std::optional<LoopbackConnection> Accept(double limit = 10.0);
    void Close();

    // A port on which nothing listens just now (bound once, then released).
    static std::uint16_t FreePort();

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};
