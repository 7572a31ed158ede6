#pragma once

#include "mSerialSettings.h"
#include "mSerialStatus.h"
#include "mStreamSettings.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// One serial port of the service as it is stored and sent: name, enabled
// flag, serial settings, live counters, destination settings, connection
// state and an opaque worker value. Its 256 little-endian bytes are a wire
// format shared by the service and the console:
//
//     0 name (21 bytes, zero-terminated, at most 20)   21 padding (3)
//    24 enabled (int32 flag)   28 serial (24)   52 serialStatus (12)
//    64 stream (184)   248 state (int32: 0 idle, 1 connected, 2 connecting)
//   252 worker (32 bits, opaque)
//
// worker and padding mean nothing outside the service's process: they are
// ignored when a record is read from bytes (worker reads as 0), padding is
// written as 0, and worker is written as held (the console holds 0 there).
class mKIVPortRecord {
public:
    static constexpr std::size_t kWireSize = 256;
    static constexpr std::size_t kNameMax = 20;

    // Empty name, not enabled, default serial and destination settings,
    // zero status, state 0, worker 0.
    mKIVPortRecord() = default;

    // Cut to 20 bytes (and at a zero byte).
    void SetName(std::string_view name);
    std::string name() const;

    void SetEnabled(std::int32_t enabled) { enabled_ = enabled; }
    std::int32_t enabled() const { return enabled_; }

    void SetSerial(const mSerialSettings& serial) { serial_ = serial; }
    mSerialSettings serial() const { return serial_; }

    void SetSerialStatus(const mSerialStatus& status) { serialStatus_ = status; }
    mSerialStatus serialStatus() const { return serialStatus_; }

    void SetStream(const mStreamSettings& stream) { stream_ = stream; }
    mStreamSettings stream() const { return stream_; }

    void SetState(std::int32_t state) { state_ = state; }
    std::int32_t state() const { return state_; }

    void SetWorker(std::uint32_t worker) { worker_ = worker; }
    std::uint32_t worker() const { return worker_; }

    // Wire form: every field at its offset, the sub-records at 28, 52 and 64.
    void Store(std::span<std::uint8_t, kWireSize> out) const;
    static mKIVPortRecord Load(std::span<const std::uint8_t, kWireSize> in);

    std::array<std::uint8_t, kWireSize> ToBytes() const;
    static mKIVPortRecord FromBytes(std::span<const std::uint8_t, kWireSize> in) { return Load(in); }

private:
    static void CheckLayout();

    char name_[kNameMax + 1] = {};
    std::uint8_t pad21_[3] = {};
    std::int32_t enabled_ = 0;
    mSerialSettings serial_;
    mSerialStatus serialStatus_;
    mStreamSettings stream_;
    std::int32_t state_ = 0;
    std::uint32_t worker_ = 0;
};
