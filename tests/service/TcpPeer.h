#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One end of a loopback TCP connection, played by a test: it sends, reads
// with time limits and sees the other end close.
class TcpPeer {
public:
    TcpPeer() = default;
    explicit TcpPeer(int fd) : fd_(fd) {}
    ~TcpPeer();
    TcpPeer(TcpPeer&& other) noexcept;
    TcpPeer& operator=(TcpPeer&& other) noexcept;

    // Connects to 127.0.0.1:port; an empty peer when refused or too slow.
    static TcpPeer Connect(std::uint16_t port, std::chrono::milliseconds limit = std::chrono::seconds(10));

    bool IsOpen() const { return fd_ >= 0; }
    bool Send(const std::vector<std::uint8_t>& bytes);
    bool Send(const std::string& text) { return Send(std::vector<std::uint8_t>(text.begin(), text.end())); }
    // Reads until n bytes have come, the other end closed, or limit passed.
    std::vector<std::uint8_t> Receive(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Whatever arrives within limit (empty when nothing does).
    std::vector<std::uint8_t> ReceiveSome(std::chrono::milliseconds limit);
    // True once the other end has closed (pending data is read and dropped).
    bool WaitClosed(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // The local address of this end, as dotted text.
    std::string LocalAddress() const;
    void Close();

private:
    int fd_ = -1;
};

// A loopback TCP destination on an ephemeral port (or a given one).
class TcpDestination {
public:
    explicit TcpDestination(std::uint16_t port = 0, int backlog = 5);
    ~TcpDestination();
    TcpDestination(const TcpDestination&) = delete;
    TcpDestination& operator=(const TcpDestination&) = delete;

    std::uint16_t Port() const { return port_; }
    // The next incoming connection; an empty peer when none comes in time.
    TcpPeer Accept(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Stops listening: the port refuses connections from now on.
    void Close();

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// A loopback TCP port on which nothing listens (connections are refused).
std::uint16_t UnusedTcpPort();
