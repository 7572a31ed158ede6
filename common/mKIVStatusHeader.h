#pragma once

#include "OsVersionRecord.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// The 156-byte header of a status reply: the operating-system version record
// of the service's computer and the file version of the service program.
// All integers 32-bit unsigned, little-endian:
//
//     0 size of the OS record (148)   4 major   8 minor   12 build
//    16 platform id   20 text (128 bytes, zero-terminated)
//   148 file version, most significant word (major << 16 | minor)
//   152 file version, least significant word (build << 16 | revision)
//
// Bytes of the text after its terminator carry no meaning: they are written
// as 0 and ignored when read.
class mKIVStatusHeader {
public:
    static constexpr std::size_t kWireSize = 156;

    mKIVStatusHeader() = default;
    mKIVStatusHeader(const OsVersionRecord& os, std::uint32_t versionMS, std::uint32_t versionLS)
        : os_(os), versionMS_(versionMS), versionLS_(versionLS)
    {
    }

    // The header of the running program on this computer: the OS record
    // and the program's own file version (0 and 0 when it has none).
    static mKIVStatusHeader OfThisProgram();

    const OsVersionRecord& os() const { return os_; }
    std::uint32_t versionMS() const { return versionMS_; }
    std::uint32_t versionLS() const { return versionLS_; }

    void Store(std::span<std::uint8_t, kWireSize> out) const;
    static mKIVStatusHeader Load(std::span<const std::uint8_t, kWireSize> in);

    std::array<std::uint8_t, kWireSize> ToBytes() const;
    static mKIVStatusHeader FromBytes(std::span<const std::uint8_t, kWireSize> in) { return Load(in); }

private:
    static void CheckLayout();

    OsVersionRecord os_;
    std::uint32_t versionMS_ = 0;
    std::uint32_t versionLS_ = 0;
};
