#pragma once

#include "AsyncListener.h"

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

class mKIVMonitor;
class mKIVPortMgr;

// The administration listener: accepts clients on [Link] PORT (3002) and
// keeps one mKIVMonitor per connection. Runs on the service thread.
//
// A connection that ends is taken out of the set and closed at once; the
// object itself is destroyed as soon as the running handler has returned.
// When the port cannot be listened on, the service runs without
// administration connections (one line on stderr says why).
class mKIVLinkMgr : private AsyncListener {
public:
    // postQuit ends the service's loop once the running handler returns.
    mKIVLinkMgr(asio::io_context& loop, mKIVPortMgr& portMgr, const std::string& iniPath,
                std::function<void()> postQuit);
    ~mKIVLinkMgr() override;
    mKIVLinkMgr(const mKIVLinkMgr&) = delete;
    mKIVLinkMgr& operator=(const mKIVLinkMgr&) = delete;

    // The port listened on, after the settings were applied (with PORT=0,
    // the port the system chose).
    int GetPort() const;

    // Sends the bytes on every connection; with localOnly, only on those
    // whose own address equals their peer's.
    void Broadcast(const std::uint8_t* bytes, std::size_t n, bool localOnly);

    // Takes a connection out of the set and destroys it.
    void RemoveMonitor(mKIVMonitor* monitor);

    // Number of connections in the set.
    std::size_t MonitorCount() const;

    void PostQuit();
    const std::string& IniPath() const;

private:
    void OnAccept(const std::error_code& ec) override;
    // Stops accepting for a while, when accepting cannot succeed now.
    void PauseAcceptForAWhile();
    void DestroyRemoved();

    asio::io_context& loop_;
    mKIVPortMgr& portMgr_;
    std::string iniPath_;
    std::function<void()> postQuit_;
    int port_ = 3002;
    std::unordered_map<mKIVMonitor*, std::unique_ptr<mKIVMonitor>> monitors_;
    // Removed connections, closed, waiting to be destroyed by a posted handler.
    std::vector<std::unique_ptr<mKIVMonitor>> removed_;
    asio::steady_timer resumeTimer_;
    // Handlers posted by this object hold weak copies; cleared on destruction.
    std::shared_ptr<mKIVLinkMgr*> life_;
};
