#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Live state of one serial port as the port record carries it: the open flag
// (1 open, 0 closed) and the bytes received from and sent to the port since
// it was last opened. The counters are unsigned and wrap at 2^32.
// Wire form: 12 bytes, three little-endian 32-bit fields in that order.
class mSerialStatus {
public:
    static constexpr std::size_t kWireSize = 12;

    mSerialStatus() = default;
    mSerialStatus(std::int32_t open, std::uint32_t received, std::uint32_t sent)
        : open_(open), received_(received), sent_(sent)
    {
    }

    std::int32_t open() const { return open_; }
    std::uint32_t received() const { return received_; }
    std::uint32_t sent() const { return sent_; }

    bool Equals(const mSerialStatus& other) const
    {
        return open_ == other.open_ && received_ == other.received_ && sent_ == other.sent_;
    }
    bool Differs(const mSerialStatus& other) const { return !Equals(other); }

    void Store(std::span<std::uint8_t, kWireSize> out) const;
    static mSerialStatus Load(std::span<const std::uint8_t, kWireSize> in);

private:
    static void CheckLayout();

    std::int32_t open_ = 0;
    std::uint32_t received_ = 0;
    std::uint32_t sent_ = 0;
};
