/*
 * Converts a port record to and from its 256-byte little-endian wire form. Each field is written
 * by explicit helpers at fixed offsets, and the three sub-records store themselves into their own
 * sub-spans. CheckLayout's static assertions check that the in-memory layout matches the same
 * offsets and size.
 */
#include "mKIVPortRecord.h"

#include "FixedText.h"
#include "LittleEndian.h"

#include <type_traits>

namespace {

constexpr std::size_t kSerialAt = 28;
constexpr std::size_t kStatusAt = 52;
constexpr std::size_t kStreamAt = 64;

} // namespace

// Never needs to be called: its static assertions are checked when this file compiles.
void mKIVPortRecord::CheckLayout()
{
    static_assert(std::is_standard_layout_v<mKIVPortRecord>);
    static_assert(std::is_trivially_copyable_v<mKIVPortRecord>);
    static_assert(sizeof(mKIVPortRecord) == kWireSize);
    static_assert(offsetof(mKIVPortRecord, name_) == 0);
    static_assert(offsetof(mKIVPortRecord, pad21_) == 21);
    static_assert(offsetof(mKIVPortRecord, enabled_) == 24);
    static_assert(offsetof(mKIVPortRecord, serial_) == kSerialAt);
    static_assert(offsetof(mKIVPortRecord, serialStatus_) == kStatusAt);
    static_assert(offsetof(mKIVPortRecord, stream_) == kStreamAt);
    static_assert(offsetof(mKIVPortRecord, state_) == 248);
    static_assert(offsetof(mKIVPortRecord, worker_) == 252);
}

void mKIVPortRecord::SetName(std::string_view name)
{
    SetFixedText(name_, name);
}

std::string mKIVPortRecord::name() const
{
    return GetFixedText(name_);
}

void mKIVPortRecord::Store(std::span<std::uint8_t, kWireSize> out) const
{
    PutFixedText(out, 0, name_);
    // Padding is always written as zero, whatever pad21_ holds.
    out[21] = out[22] = out[23] = 0;
    PutLE32Signed(out, 24, enabled_);
    serial_.Store(out.subspan<kSerialAt, mSerialSettings::kWireSize>());
    serialStatus_.Store(out.subspan<kStatusAt, mSerialStatus::kWireSize>());
    stream_.Store(out.subspan<kStreamAt, mStreamSettings::kWireSize>());
    PutLE32Signed(out, 248, state_);
    PutLE32(out, 252, worker_);
}

mKIVPortRecord mKIVPortRecord::Load(std::span<const std::uint8_t, kWireSize> in)
{
    // Starts from a default record, so worker_ and the padding stay zero; only the fields read
    // below come from the bytes.
    mKIVPortRecord r;
    GetFixedTextFrom(in, 0, r.name_);
    r.enabled_ = GetLE32Signed(in, 24);
    r.serial_ = mSerialSettings::Load(in.subspan<kSerialAt, mSerialSettings::kWireSize>());
    r.serialStatus_ = mSerialStatus::Load(in.subspan<kStatusAt, mSerialStatus::kWireSize>());
    r.stream_ = mStreamSettings::Load(in.subspan<kStreamAt, mStreamSettings::kWireSize>());
    r.state_ = GetLE32Signed(in, 248);
    // worker is the sender's own business; a received record holds none.
    return r;
}

std::array<std::uint8_t, mKIVPortRecord::kWireSize> mKIVPortRecord::ToBytes() const
{
    // Store writes all 256 bytes (21+3+4+24+12+184+4+4), so the zero fill only guards against
    // later changes to Store.
    std::array<std::uint8_t, kWireSize> bytes{};
    Store(bytes);
    return bytes;
}
