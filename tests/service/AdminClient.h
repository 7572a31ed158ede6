#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A test's client of the administration port on the loopback interface.
//
// The service takes the bytes of one receive as one message, so two
// messages sent close together may be read as one. SendAlone sends a message
// and waits until the service has read it, which the kernel's queues of the
// connection show (/proc/net/tcp): nothing unacknowledged on our side and
// nothing unread on the service's. What is sent next is then read apart.
// (Read, not yet handled: a reply on the same connection shows that.)
class AdminClient {
public:
    using Bytes = std::vector<std::uint8_t>;

    AdminClient() = default;
    ~AdminClient();
    AdminClient(AdminClient&& other) noexcept;
    AdminClient& operator=(AdminClient&& other) noexcept;
    AdminClient(const AdminClient&) = delete;
    AdminClient& operator=(const AdminClient&) = delete;

    // Connects to 127.0.0.1:port from the loopback address `from`; a small
    // receiveBuffer (bytes, 0 for the default) is set before connecting.
    // An empty client when that fails within the limit.
    static AdminClient Connect(std::uint16_t port, const std::string& from = "127.0.0.1",
                               std::chrono::milliseconds limit = std::chrono::seconds(10), int receiveBuffer = 0);

    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    std::uint16_t LocalPort() const;
    std::uint16_t ServicePort() const;

    // One send call with all bytes.
    bool Send(const Bytes& bytes);
    // Send, then wait until the service has read every byte of it.
    bool SendAlone(const Bytes& bytes, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Waits until the service has read every byte sent so far.
    bool WaitRead(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

    // Sends a status request alone and reads the reply: bytes until their
    // count is 157 + 256 x k. nullopt when none came within the limit.
    std::optional<Bytes> Status(std::chrono::milliseconds limit = std::chrono::seconds(20));

    // Reads until n bytes have come, the other end closed, or limit passed.
    Bytes Receive(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // What arrives within limit (empty when nothing does).
    Bytes ReceiveSome(std::chrono::milliseconds limit);
    // True once the service has closed the connection (data is dropped).
    bool WaitClosed(std::chrono::milliseconds limit = std::chrono::seconds(20));

    void Close();
    // Closes with a reset instead of an orderly end.
    void Reset();

private:
    explicit AdminClient(int fd) : fd_(fd) {}
    // True when both queues of the connection are empty (a side that is
    // gone has none).
    bool QueuesEmpty() const;

    int fd_ = -1;
};

// A UDP port on the loopback interface that nothing uses at the moment.
std::uint16_t UnusedUdpPort();

// Number of TCP connections on the local port `port` that the process holds:
// its descriptors ("socket:[inode]" in /proc/<pid>/fd) whose inode is such
// a connection in /proc/net/tcp.
int LinkConnectionCount(int pid, std::uint16_t port);

// Number of connections to the local port `port` that the listening side
// still has to deal with: accepted or waiting in the backlog, not yet closed
// (neither listening sockets nor TIME_WAIT count).
int OpenConnectionsTo(std::uint16_t port);
