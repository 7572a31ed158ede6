#pragma once

#include "AsyncDatagramSocket.h"

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// The heartbeat: every [Ping] PERIOD seconds (0 < PERIOD <= 60) one 5-byte
// datagram (0x07, the link port as 32-bit little-endian) to HOST:PORT.
// Each expiry of its timer is a timer message of the service loop: after
// sending, it calls onTimerMessage (which ticks the port manager).
//
// The settings are read once, at construction; the heartbeat is on or off
// from then on. An address in dotted-decimal form is taken as it is; a host
// name is looked up afresh for every heartbeat, without holding up the
// loop, and a name that does not resolve sends nothing. With a period set
// but no HOST there is no heartbeat (one line on stderr says so). Sends are
// not checked and a lost heartbeat is not repeated. Runs on the service
// thread.
class mKIVPingMgr : private AsyncDatagramSocket {
public:
    mKIVPingMgr(asio::io_context& loop, const std::string& iniPath, int linkPort,
                std::function<void()> onTimerMessage);
    ~mKIVPingMgr() override;
    mKIVPingMgr(const mKIVPingMgr&) = delete;
    mKIVPingMgr& operator=(const mKIVPingMgr&) = delete;

    // Sends one heartbeat to HOST:PORT now.
    void SendPing();
    // True when the periodic heartbeat was started.
    bool IsRunning() const;

    // The shortest timer interval; shorter periods are raised to it, as a
    // zero interval would keep the loop from ever resting.
    static constexpr std::chrono::milliseconds kMinimumInterval{10};

private:
    void ArmTimer();
    void Send(const asio::ip::udp::endpoint& peer);

    std::int32_t linkPort_;
    std::string host_;
    std::int32_t port_ = 3005;
    std::function<void()> onTimerMessage_;
    std::chrono::milliseconds interval_{0};
    asio::steady_timer timer_;
    bool running_ = false;
    // HOST in dotted-decimal form; otherwise a name to look up.
    bool hostIsAddress_ = false;
    asio::ip::address_v4 hostAddress_;
    asio::ip::udp::resolver resolver_;
    bool resolving_ = false; // a lookup is under way; the next heartbeat is skipped
};
