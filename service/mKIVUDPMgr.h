#pragma once

#include "AsyncDatagramSocket.h"

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

class mKIVLinkMgr;
class mKIVPortMgr;
class mSerial;

// The datagram responder on [UDP] PORT (3003): line commands for the
// ports, the version query and the upgrade request. Runs on the service
// thread.
//
// Only the version query is answered; every other command acts silently,
// and a datagram that matches no command exactly (see UdpDatagram) is
// dropped. Line commands change the live serial line of a known, enabled
// port only, never its stored settings.
//
// When the port cannot be bound the object exists without a socket, the
// service runs without the responder, and one line on stderr says why.
class mKIVUDPMgr : private AsyncDatagramSocket {
public:
    mKIVUDPMgr(asio::io_context& loop, mKIVPortMgr& portMgr, mKIVLinkMgr& linkMgr, const std::string& iniPath);
    ~mKIVUDPMgr() override;
    mKIVUDPMgr(const mKIVUDPMgr&) = delete;
    mKIVUDPMgr& operator=(const mKIVUDPMgr&) = delete;

    // The work of one received datagram from sender. The receive
    // notification calls it; it can also be driven without the network.
    void HandleDatagram(const std::uint8_t* bytes, std::size_t n, const asio::ip::udp::endpoint& sender);

    // "COM%d" of the number.
    static std::string ComPortName(std::int32_t number);

    // Datagrams longer than this are dropped.
    static constexpr std::size_t kMaxDatagram = 2048;

private:
    void OnReceive(const std::error_code& ec) override;

    // The serial object of port COM<number> when the port manager knows it
    // and its record is enabled; else null.
    mSerial* EnabledPort(std::int32_t number) const;

    void WritePortData(std::int32_t number, std::span<const std::uint8_t> data) const;
    void SetPortRts(std::int32_t number, bool on) const;
    void SetPortDtr(std::int32_t number, bool on) const;
    void SetPortCtsFlow(std::int32_t number, bool on) const;
    void SetPortBaud(std::int32_t number, std::int32_t baud) const;
    void ReplyVersion(const asio::ip::udp::endpoint& sender);

    mKIVPortMgr* portMgr_; // not owned
    mKIVLinkMgr* linkMgr_; // not owned
    // The running program's version never changes, so it is read once.
    std::string versionText_;
    std::array<std::uint8_t, kMaxDatagram> buffer_{};
};
