#pragma once

#include <asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class mKIVLinkMgr;
class mKIVPortMgr;

// The datagram responder on [UDP] PORT (3003): line commands for the
// ports, the version query and the upgrade request. Runs on the service
// thread.
class mKIVUDPMgr {
public:
    mKIVUDPMgr(asio::io_context& loop, mKIVPortMgr& portMgr, mKIVLinkMgr& linkMgr, const std::string& iniPath);
    ~mKIVUDPMgr();
    mKIVUDPMgr(const mKIVUDPMgr&) = delete;
    mKIVUDPMgr& operator=(const mKIVUDPMgr&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
