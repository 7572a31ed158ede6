#pragma once

#include <asio/io_context.hpp>

#include <functional>
#include <memory>
#include <string>

// The heartbeat: every [Ping] PERIOD seconds (0 < PERIOD <= 60) one 5-byte
// datagram (0x07, the link port as 32-bit little-endian) to HOST:PORT.
// Each expiry of its timer is a timer message of the service loop: after
// sending, it calls onTimerMessage (which ticks the port manager).
class mKIVPingMgr {
public:
    mKIVPingMgr(asio::io_context& loop, const std::string& iniPath, int linkPort,
                std::function<void()> onTimerMessage);
    ~mKIVPingMgr();
    mKIVPingMgr(const mKIVPingMgr&) = delete;
    mKIVPingMgr& operator=(const mKIVPingMgr&) = delete;

    void SendPing();
    bool IsRunning() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
