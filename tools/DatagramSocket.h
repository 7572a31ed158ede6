#pragma once

#include "KivctlOptions.h"

#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <optional>
#include <span>
#include <vector>

// A UDP socket of the tool: either aimed at one service (its datagrams go
// there and only its answers come back), or bound to a local port to hear
// heartbeats. Failures throw KivctlError (failure) naming the address.
class DatagramSocket {
public:
    struct Datagram {
        std::vector<std::uint8_t> bytes;
        sockaddr_in from{};
    };

    // Aimed at the service's UDP port.
    static DatagramSocket To(const KivctlOptions::Endpoint& service);
    // Bound to the local port on every address.
    static DatagramSocket Listening(std::uint16_t port);

    ~DatagramSocket();
    DatagramSocket(DatagramSocket&& other) noexcept;
    DatagramSocket& operator=(DatagramSocket&&) = delete;
    DatagramSocket(const DatagramSocket&) = delete;
    DatagramSocket& operator=(const DatagramSocket&) = delete;

    void Send(std::span<const std::uint8_t> datagram, const char* what);
    // The next datagram within the limit; nullopt when none comes, or when
    // the wait is interrupted by a signal.
    std::optional<Datagram> Receive(std::chrono::milliseconds limit, const char* what);

private:
    DatagramSocket(int fd, std::string where) : fd_(fd), where_(std::move(where)) {}

    int fd_ = -1;
    std::string where_;
};
