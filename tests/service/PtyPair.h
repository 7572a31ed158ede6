#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A pseudo-terminal standing in for a serial device: the code under test
// opens SlavePath(), the test plays the device on the master side. The pair
// also keeps a descriptor of its own on the slave side, so that the test can
// look at the terminal's settings and input queue whoever has it open.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    // False when the pair could not be made; Error() says why.
    bool ok() const { return slave_ >= 0; }
    const std::string& Error() const { return error_; }

    const std::string& SlavePath() const { return slavePath_; }
    int Slave() const { return slave_; }

    // Writes all bytes into the master side, as the device would send them.
    bool Send(const std::vector<std::uint8_t>& bytes,
              std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // Reads from the master side until n bytes have come or limit has passed.
    std::vector<std::uint8_t> Receive(std::size_t n,
                                      std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // Waits until the slave side holds at least n received bytes.
    bool WaitQueued(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    std::size_t Queued() const;

    // The terminal's output speed in bits per second, read through termios2
    // so that rates without a B-constant show too; 0 when unreadable.
    std::uint32_t OutputSpeed() const;
    std::uint32_t InputSpeed() const;

    // Closes both descriptors of the pair: the slave side is hung up, as a
    // serial adapter is when it is pulled out.
    void HangUp();

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
    std::string error_;
};
