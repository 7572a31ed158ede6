/*
 * Binds the UDP socket it inherits on the port named in KIV.ini and turns each datagram it
 * receives into one action. OnReceive reads a datagram into the fixed buffer and passes it to
 * HandleDatagram, which parses it and branches on its kind. Line commands find their port through
 * the port manager by its "COM" name and act only when that port's record is enabled. The version
 * query is answered to its sender from text read once at construction. The upgrade payload goes to
 * RunUpgrade with the link manager.
 */
#include "mKIVUDPMgr.h"

#include "FileVersion.h"
#include "RunUpgrade.h"
#include "UdpDatagram.h"
#include "mIniFile.h"
#include "mKIVPortMgr.h"
#include "mKIVPortRecord.h"
#include "mSerial.h"

#include <cstdio>

namespace {

constexpr std::int32_t kDefaultPort = 3003;

// A write command waits this long for the serial driver to take the bytes.
constexpr double kWriteTimeout = 1.0;

} // namespace

mKIVUDPMgr::mKIVUDPMgr(asio::io_context& loop, mKIVPortMgr& portMgr, mKIVLinkMgr& linkMgr,
                       const std::string& iniPath)
    : AsyncDatagramSocket(loop), portMgr_(&portMgr), linkMgr_(&linkMgr), versionText_(GetOwnVersionText())
{
    std::int32_t port = kDefaultPort;
    // kDefaultPort is the value port holds before GetInt reads the [UDP] PORT key.
    mIniFile(iniPath).GetInt("UDP", "PORT", port);

    // The check comes before the cast to uint16_t, which would wrap a value such as 70000 into
    // 4464.
    if (port < 0 || port > 0xFFFF) {
        std::fprintf(stderr, "KIV: cannot receive datagrams on UDP port %d: not a UDP port number\n", port);
        return;
    }
    std::error_code ec;
    // When Create fails, the object keeps running without a socket and no datagram ever reaches
    // OnReceive.
    if (!Create(static_cast<std::uint16_t>(port), true, ec))
        std::fprintf(stderr, "KIV: cannot receive datagrams on UDP port %d: %s\n", port, ec.message().c_str());
}

mKIVUDPMgr::~mKIVUDPMgr() = default;

std::string mKIVUDPMgr::ComPortName(std::int32_t number)
{
    // For example, 3 gives "COM3". This must match the port manager's names exactly, since
    // FindPort compares the whole name.
    return "COM" + std::to_string(number);
}

void mKIVUDPMgr::OnReceive(const std::error_code& ec)
{
    if (ec)
        return;
    asio::ip::udp::endpoint sender;
    std::error_code receiveError;
    const std::size_t n = ReceiveFrom(buffer_.data(), buffer_.size(), sender, receiveError);
    // A datagram longer than the buffer arrives cut and is dropped.
    if (receiveError || n > buffer_.size())
        return;
    HandleDatagram(buffer_.data(), n, sender);
}

void mKIVUDPMgr::HandleDatagram(const std::uint8_t* bytes, std::size_t n, const asio::ip::udp::endpoint& sender)
{
    // Parse decides the kind. A datagram it does not accept comes back as Dropped and does
    // nothing.
    const UdpDatagram datagram = UdpDatagram::Parse(std::span<const std::uint8_t>(bytes, n));
    switch (datagram.kind) {
    case UdpDatagram::Kind::WriteData:
        WritePortData(datagram.comNumber, datagram.payload);
        break;
    case UdpDatagram::Kind::SetRts:
        SetPortRts(datagram.comNumber, datagram.on);
        break;
    case UdpDatagram::Kind::SetDtr:
        SetPortDtr(datagram.comNumber, datagram.on);
        break;
    case UdpDatagram::Kind::SetCtsFlow:
        SetPortCtsFlow(datagram.comNumber, datagram.on);
        break;
    case UdpDatagram::Kind::SetBaud:
        SetPortBaud(datagram.comNumber, datagram.baud);
        break;
    case UdpDatagram::Kind::VersionQuery:
        ReplyVersion(sender);
        break;
    case UdpDatagram::Kind::Upgrade:
        // The payload is passed as a raw pointer and length and is valid only for this call.
        RunUpgrade(datagram.payload.data(), datagram.payload.size(), *linkMgr_);
        break;
    case UdpDatagram::Kind::Dropped:
        break;
    }
}

mSerial* mKIVUDPMgr::EnabledPort(std::int32_t number) const
{
    mSerial* serial = nullptr;
    mKIVPortRecord record;
    // FindPort fills a copy of the record. An unknown name or a disabled record makes every line
    // command a no-op.
    if (!portMgr_->FindPort(ComPortName(number), serial, record) || !record.enabled())
        return nullptr;
    return serial;
}

void mKIVUDPMgr::WritePortData(std::int32_t number, std::span<const std::uint8_t> data) const
{
    // A port that is enabled but not open takes nothing.
    if (mSerial* serial = EnabledPort(number))
        serial->Write(data.data(), data.size(), kWriteTimeout);
}

void mKIVUDPMgr::SetPortRts(std::int32_t number, bool on) const
{
    if (mSerial* serial = EnabledPort(number))
        serial->SetRts(on ? 1 : 0);
}

void mKIVUDPMgr::SetPortDtr(std::int32_t number, bool on) const
{
    if (mSerial* serial = EnabledPort(number))
        serial->SetDtr(on ? 1 : 0);
}

void mKIVUDPMgr::SetPortCtsFlow(std::int32_t number, bool on) const
{
    if (mSerial* serial = EnabledPort(number))
        serial->SetCtsFlow(on ? 1 : 0);
}

void mKIVUDPMgr::SetPortBaud(std::int32_t number, std::int32_t baud) const
{
    if (mSerial* serial = EnabledPort(number))
        serial->SetBaud(baud);
}

void mKIVUDPMgr::ReplyVersion(const asio::ip::udp::endpoint& sender)
{
    // versionText_ was read once in the constructor, so each query gets the same reply.
    const std::vector<std::uint8_t> reply = UdpDatagram::BuildVersionReply(versionText_);
    std::error_code ignored; // a lost reply is not repeated
    SendTo(reply.data(), reply.size(), sender, ignored);
}
