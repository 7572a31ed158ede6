#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

// A UDP socket of the test on 127.0.0.1, bound to a port of its own: it
// sends datagrams to the service and receives its replies or heartbeats.
class UdpPeer {
public:
    using Bytes = std::vector<std::uint8_t>;

    struct Datagram {
        Bytes bytes;
        std::uint32_t fromAddress = 0; // host byte order
        std::uint16_t fromPort = 0;
    };

    UdpPeer();
    ~UdpPeer();
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    bool ok() const { return fd_ >= 0; }
    std::uint16_t Port() const { return port_; }

    // One datagram to 127.0.0.1:port.
    bool SendTo(std::uint16_t port, const Bytes& bytes) const;
    // The next datagram, or nullopt when none comes within limit.
    std::optional<Datagram> Receive(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    // A UDP port on 127.0.0.1 that nothing is bound to at the moment.
    static std::uint16_t UnusedPort();

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};
