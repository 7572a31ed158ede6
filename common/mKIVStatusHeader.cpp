/*
 * Converts the status-reply header to and from its 156 bytes. OfThisProgram combines the current
 * OS record with the program's own file version. Store and Load handle each field at a fixed
 * offset through little-endian helpers. The text is zero-padded so that only the characters up to
 * the terminator affect the bytes.
 */
#include "mKIVStatusHeader.h"

#include "FileVersion.h"
#include "FixedText.h"
#include "LittleEndian.h"

#include <type_traits>

namespace {

constexpr std::size_t kTextAt = 20;
constexpr std::size_t kVersionMSAt = 148;
constexpr std::size_t kVersionLSAt = 152;

} // namespace

void mKIVStatusHeader::CheckLayout()
{
    static_assert(std::is_standard_layout_v<mKIVStatusHeader>);
    static_assert(std::is_trivially_copyable_v<mKIVStatusHeader>);
    static_assert(sizeof(mKIVStatusHeader) == kWireSize);
    static_assert(offsetof(mKIVStatusHeader, os_) == 0);
    static_assert(offsetof(mKIVStatusHeader, versionMS_) == kVersionMSAt);
    static_assert(offsetof(mKIVStatusHeader, versionLS_) == kVersionLSAt);
    // The text is the last member of the OS record, so the file version words follow it directly
    // at offset 148.
    static_assert(offsetof(OsVersionRecord, text) == kTextAt);
    static_assert(kTextAt + OsVersionRecord::kTextSize == OsVersionRecord::kSize);
}

mKIVStatusHeader mKIVStatusHeader::OfThisProgram()
{
    std::uint32_t ms = 0;
    std::uint32_t ls = 0;
    GetOwnVersion(ms, ls); // leaves both 0 for a program without version information
    return mKIVStatusHeader(OsVersionRecord::Current(), ms, ls);
}

void mKIVStatusHeader::Store(std::span<std::uint8_t, kWireSize> out) const
{
    // size is written as held and Load accepts any value there; nothing checks it against 148.
    PutLE32(out, 0, os_.size);
    PutLE32(out, 4, os_.major);
    PutLE32(out, 8, os_.minor);
    PutLE32(out, 12, os_.build);
    PutLE32(out, 16, os_.platformId);
    // Through a clean copy, so that the bytes depend only on the text.
    char text[OsVersionRecord::kTextSize];
    SetFixedText(text, os_.Text());
    PutFixedText(out, kTextAt, text);
    PutLE32(out, kVersionMSAt, versionMS_);
    PutLE32(out, kVersionLSAt, versionLS_);
}

mKIVStatusHeader mKIVStatusHeader::Load(std::span<const std::uint8_t, kWireSize> in)
{
    mKIVStatusHeader h;
    h.os_.size = GetLE32(in, 0);
    h.os_.major = GetLE32(in, 4);
    h.os_.minor = GetLE32(in, 8);
    h.os_.build = GetLE32(in, 12);
    h.os_.platformId = GetLE32(in, 16);
    // Only the text up to its terminator is taken; the bytes after it do not affect the loaded
    // record.
    GetFixedTextFrom(in, kTextAt, h.os_.text);
    h.versionMS_ = GetLE32(in, kVersionMSAt);
    h.versionLS_ = GetLE32(in, kVersionLSAt);
    return h;
}

std::array<std::uint8_t, mKIVStatusHeader::kWireSize> mKIVStatusHeader::ToBytes() const
{
    std::array<std::uint8_t, kWireSize> bytes{};
    Store(bytes);
    return bytes;
}
