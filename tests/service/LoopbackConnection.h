#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The test's end of a TCP connection on the loopback interface, playing the
// network destination (or a client of a listen port). Blocking calls with
// time limits in seconds; the descriptor is closed by the destructor.
class LoopbackConnection {
public:
    explicit LoopbackConnection(int fd);
    ~LoopbackConnection();
    LoopbackConnection(LoopbackConnection&& other) noexcept;
    LoopbackConnection& operator=(LoopbackConnection&& other) noexcept;
    LoopbackConnection(const LoopbackConnection&) = delete;
    LoopbackConnection& operator=(const LoopbackConnection&) = delete;

    // Connects to address:port; nullopt when that fails within the limit.
    static std::optional<LoopbackConnection> Open(const std::string& address, std::uint16_t port,
                                                  double limit = 5.0);

    bool Write(const std::vector<std::uint8_t>& bytes, double limit = 10.0);
    // Reads until n bytes have come, the peer has closed, or the limit has passed.
    std::vector<std::uint8_t> Read(std::size_t n, double limit = 10.0);
    // Everything that arrives within the given time.
    std::vector<std::uint8_t> ReadFor(double seconds);
    // Reads (and drops) until the peer closes; false when it has not closed
    // within the limit.
    bool WaitClosed(double limit);
    // Waits, without reading, until the peer has closed or reset the
    // connection; false when neither happened within the limit.
    bool WaitHangUp(double limit);

    std::string LocalAddress() const;
    std::string PeerAddress() const;
    int Fd() const { return fd_; }
    void Close();

private:
    int fd_ = -1;
};
