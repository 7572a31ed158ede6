#pragma once

#include "AsyncSocket.h"
#include "mKIVStatusHeader.h"

#include <asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <system_error>
#include <vector>

class mKIVLinkMgr;
class mKIVPortMgr;

// One administration connection. Each receive of at most 1000 bytes is one
// message (see AdminMessage): a status request is answered with the status
// header and one record per port, a configure request goes to the port
// manager, a stop request ends the service's loop, an upgrade request goes
// to RunUpgrade; anything else is ignored and the connection stays.
//
// Replies are never cut short: what the network does not take at once waits
// here, in order, and goes out as the socket can take it. A client that
// leaves more than kMaxPending bytes unread is cut off.
//
// Lifetime: owned by the link manager. When the client closes, or the
// connection fails, the monitor asks the link manager to remove it; the link
// manager closes it at once and destroys it after the running handler has
// returned, so nothing here runs on a destroyed object. Runs on the service
// thread only.
class mKIVMonitor : public AsyncSocket {
public:
    static constexpr std::size_t kReceiveSize = 1000;
    static constexpr std::size_t kMaxPending = 4 << 20;

    // Builds the connection's status header (operating system and program
    // version), which stays the same for the connection's life.
    mKIVMonitor(asio::io_context& loop, mKIVLinkMgr& linkMgr, mKIVPortMgr& portMgr);
    ~mKIVMonitor() override;

    // Acts on one received message of n bytes.
    void HandleMessage(const std::uint8_t* bytes, std::size_t n);

    // Sends the bytes after everything still waiting to go. Nothing happens
    // when the connection is not open.
    void SendMessage(const std::uint8_t* bytes, std::size_t n);

    const mKIVStatusHeader& StatusHeader() const { return header_; }
    // Bytes accepted by SendMessage that the network has not taken yet.
    std::size_t PendingBytes() const { return pending_.size() - pendingAt_; }

protected:
    void OnReceive(const std::error_code& ec) override;
    void OnSend(const std::error_code& ec) override;
    void OnClose(const std::error_code& ec) override;

private:
    void SendStatus();
    // Takes ownership of a whole message and sends it, or queues it.
    void SendOwned(std::vector<std::uint8_t>&& message);
    void Flush();
    // The connection is over: the link manager removes it (once).
    void Finish();

    mKIVLinkMgr& linkMgr_;
    mKIVPortMgr& portMgr_;
    mKIVStatusHeader header_;
    std::vector<std::uint8_t> pending_; // bytes waiting to go, from pendingAt_ on
    std::size_t pendingAt_ = 0;
    bool finished_ = false;
};
