/*
 * Moves one port's open flag and two byte counters to and from the 12-byte little-endian record.
 * The compile-time checks in CheckLayout keep the members at the record's offsets 0, 4 and 8.
 */
#include "mSerialStatus.h"

#include "LittleEndian.h"

#include <type_traits>

void mSerialStatus::CheckLayout()
{
    static_assert(std::is_standard_layout_v<mSerialStatus>);
    static_assert(std::is_trivially_copyable_v<mSerialStatus>);
    static_assert(sizeof(mSerialStatus) == kWireSize);
    static_assert(offsetof(mSerialStatus, open_) == 0);
    static_assert(offsetof(mSerialStatus, received_) == 4);
    static_assert(offsetof(mSerialStatus, sent_) == 8);
}

void mSerialStatus::Store(std::span<std::uint8_t, kWireSize> out) const
{
    PutLE32Signed(out, 0, open_);
    // The counters use the unsigned put, matching their type.
    PutLE32(out, 4, received_);
    PutLE32(out, 8, sent_);
}

mSerialStatus mSerialStatus::Load(std::span<const std::uint8_t, kWireSize> in)
{
    return mSerialStatus(GetLE32Signed(in, 0), GetLE32(in, 4), GetLE32(in, 8));
}
