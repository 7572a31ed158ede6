#pragma once

#include <asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class mKIVMonitor;
class mKIVPortMgr;

// The administration listener: accepts clients on [Link] PORT (3002) and
// keeps one mKIVMonitor per connection. Runs on the service thread.
class mKIVLinkMgr {
public:
    // postQuit ends the service's loop once the running handler returns.
    mKIVLinkMgr(asio::io_context& loop, mKIVPortMgr& portMgr, const std::string& iniPath,
                std::function<void()> postQuit);
    ~mKIVLinkMgr();
    mKIVLinkMgr(const mKIVLinkMgr&) = delete;
    mKIVLinkMgr& operator=(const mKIVLinkMgr&) = delete;

    // The port listened on, after the settings were applied.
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
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
