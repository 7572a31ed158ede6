#pragma once

#include "mSerialSettings.h"
#include "mSerialStatus.h"
#include "mStream.h"
#include "SerialDevice.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

// One serial port of the machine, opened on its device node with its line
// settings. The port's name (COM3) keys the settings; the device path
// (/dev/ttyUSB0) is what is opened.
//
// Threads: the port's worker is the only reader (Open, PeekByte, ReadByte,
// ReadBlock, PurgeRx, Close on the keep-alive path); the service thread
// writes (Write, WriteByte, WritePaced), reconfigures, switches lines, reads
// the status and closes the port when the worker stops. Every operation is
// safe against every other: the descriptor and the settings are guarded by
// one lock that is never held while waiting, and a Close from the service
// thread makes a waiting read return false within one polling period.
//
// Implementation contract (termios on Linux): open O_RDWR|O_NOCTTY|O_NONBLOCK,
// exclusive (TIOCEXCL + flock), raw mode; receive buffer 2048 bytes; reads
// poll the driver every 50 ms, and when fewer than 50 bytes are queued wait
// 50 ms once more so that a burst can complete; pending writes poll every
// 100 ms; counters count since the last Open and wrap at 2^32.
//
// A device that stops answering (unplugged, hung up) closes the port: the
// read that finds out returns false, and the owner's next Open tries the
// device afresh. Writes stop at their deadline; the bytes the driver took
// are counted as sent.
class mSerial : public mStream {
public:
    mSerial(std::string portName, std::string devicePath, std::int32_t baud = 9600, std::uint8_t dataBits = 8,
            char parity = 'N', std::uint8_t stopBits = 1, std::int32_t rts = 0, std::int32_t dtr = 0,
            std::int32_t ctsFlow = 0, std::int32_t dsrFlow = 0);
    ~mSerial() override;

    bool IsOpen() const;
    const std::string& GetPortName() const;
    const std::string& GetDevicePath() const;

    // Stores the eight settings; applies them at once when open (answering
    // whether the driver took all of them; what it takes is applied either
    // way), else answers false and the next Open applies them. Linux has no
    // output flow control on DSR: dsrFlow is stored and reported only.
    bool Configure(std::int32_t baud, std::uint8_t dataBits, char parity, std::uint8_t stopBits, std::int32_t rts,
                   std::int32_t dtr, std::int32_t ctsFlow, std::int32_t dsrFlow);
    mSerialSettings GetSettings() const;
    mSerialStatus GetStatus() const;

    // Line commands: each does nothing when the value equals the stored one.
    void SetBaud(std::int32_t baud);
    void SetCtsFlow(std::int32_t ctsFlow);
    void SetRts(std::int32_t rts);
    void SetDtr(std::int32_t dtr);

    bool ReadByte(std::uint8_t& byte, double timeout) override;
    bool PeekByte(std::uint8_t& byte, double timeout) override;
    bool WriteByte(std::uint8_t byte, double timeout) override;
    bool Write(const std::uint8_t* bytes, std::size_t n, double timeout) override;
    void Close() override;
    bool Open() override;
    bool PurgeRx() override;
    bool PurgeTx() override;
    bool Inject(const std::uint8_t* bytes, std::size_t n) override;

    static constexpr std::size_t kBufferSize = 2048;

private:
    bool TakeByte(std::uint8_t& byte, double timeout, bool advance);
    bool RefillLocked(std::unique_lock<std::mutex>& hold, double timeout);
    bool QueryLocked(std::size_t& queued);
    bool FetchLocked(std::size_t queued);
    void LoseDeviceLocked();
    bool ApplyLocked();
    void ChangeSettingsLocked(const mSerialSettings& settings);

    const std::string portName_;
    const std::string devicePath_;

    // Guards every member below it but the two atomic counters. Never held
    // while sleeping.
    mutable std::mutex lock_;
    SerialDevice device_;
    mSerialSettings settings_;
    // Changes at every open and close, so that a read or write that slept
    // without the lock notices that its descriptor is gone or new.
    std::uint64_t session_ = 0;
    std::array<std::uint8_t, kBufferSize> buffer_{};
    std::uint32_t readPos_ = 0;
    std::uint32_t fill_ = 0;

    std::atomic<std::uint32_t> received_{0};
    std::atomic<std::uint32_t> sent_{0};
};
