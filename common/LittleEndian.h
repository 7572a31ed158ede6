#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

// Little-endian integers and IEEE-754 binary64 reals at fixed offsets of a
// wire buffer. The records that cross the network are written and read only
// through these, so their bytes do not depend on the compiler's layout or the
// machine's byte order. Callers keep offsets inside the buffer.

static_assert(std::numeric_limits<double>::is_iec559, "reals travel as IEEE-754 binary64");

inline void PutLE32(std::span<std::uint8_t> out, std::size_t offset, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i)
        out[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::uint32_t GetLE32(std::span<const std::uint8_t> in, std::size_t offset)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value |= std::uint32_t{in[offset + i]} << (8 * i);
    return value;
}

inline void PutLE32Signed(std::span<std::uint8_t> out, std::size_t offset, std::int32_t value)
{
    PutLE32(out, offset, static_cast<std::uint32_t>(value));
}

inline std::int32_t GetLE32Signed(std::span<const std::uint8_t> in, std::size_t offset)
{
    return static_cast<std::int32_t>(GetLE32(in, offset));
}

inline void PutLE64(std::span<std::uint8_t> out, std::size_t offset, std::uint64_t value)
{
    for (std::size_t i = 0; i < 8; ++i)
        out[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::uint64_t GetLE64(std::span<const std::uint8_t> in, std::size_t offset)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i)
        value |= std::uint64_t{in[offset + i]} << (8 * i);
    return value;
}

inline void PutReal(std::span<std::uint8_t> out, std::size_t offset, double value)
{
    PutLE64(out, offset, std::bit_cast<std::uint64_t>(value));
}

inline double GetReal(std::span<const std::uint8_t> in, std::size_t offset)
{
    return std::bit_cast<double>(GetLE64(in, offset));
}
