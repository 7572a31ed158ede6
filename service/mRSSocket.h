#pragma once

#include "AsyncSocket.h"

#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

class mAesStream;
class mRemoteStream;
class mSerial;

// The connection socket of a remote stream, outgoing or accepted. It lives
// on the loop's thread: its notifications report the connect and the end of
// the connection to the owning stream, and write the bytes that arrive from
// the network to the serial port (decrypted when a decryptor is set), paced
// by the character delay.
//
// Bytes to send are queued here and sent as the network takes them (one
// queue, finished from OnSend). A connection that takes no byte of waiting
// data for kStallLimit is dropped with a reset and reported to the owner as
// ended.
//
// Lifetime: owned by the stream; destroy on the loop's thread. The owner
// replaces it from within its notifications, so after a call into the owner
// that may end the connection the socket touches nothing of its own.
class mRSSocket : public AsyncSocket {
public:
    static constexpr std::chrono::seconds kStallLimit{10};
    // Time-out of each write to the serial port.
    static constexpr double kSerialWriteTimeout = 10.0;

    // rxLen: most bytes taken per receive; delay: seconds after each byte
    // written to the serial port (0 writes whole blocks).
    mRSSocket(asio::io_context& loop, mRemoteStream* owner, mSerial* serial, std::int32_t rxLen, double delay);
    ~mRSSocket() override;

    // The decryptor of this connection (not owned); null for plain data.
    void SetDecryptor(mAesStream* decryptor);

    // Sends the bytes after those still waiting; what the network does not
    // take now is sent when it can take more. The owner hears of every byte
    // taken through OnDataSent, and of a failure through OnSocketClosed.
    void QueueSend(std::vector<std::uint8_t> bytes);

    // Bytes queued and not yet taken by the network.
    std::size_t Unsent() const { return unsent_; }

protected:
    void OnConnect(const std::error_code& ec) override;
    void OnReceive(const std::error_code& ec) override;
    void OnSend(const std::error_code& ec) override;
    void OnClose(const std::error_code& ec) override;

private:
    using Clock = std::chrono::steady_clock;

    void Flush();
    void WatchStall();
    // Closes the socket and tells the owner that the connection has ended.
    void Fail();

    mRemoteStream* owner_;
    mSerial* serial_;
    std::size_t rxLen_;
    double delay_;
    mAesStream* decryptor_ = nullptr;
    std::vector<std::uint8_t> receiveBuffer_;

    std::deque<std::vector<std::uint8_t>> queue_;
    std::size_t frontSent_ = 0; // bytes of queue_.front() already taken
    std::size_t unsent_ = 0;
    asio::steady_timer stall_;
    bool watching_ = false;     // a stall check is pending
    Clock::time_point progress_; // when waiting data last moved (or began to wait)
};
