#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Zero-terminated texts in fixed character fields of the stored and sent
// records. A field of N+1 bytes holds at most N text bytes; whatever follows
// the text is kept zero, so a record's bytes depend only on its values.

// Stores text into field: up to its first zero byte, cut to field.size() - 1
// bytes, the rest of the field zero.
inline void SetFixedText(std::span<char> field, std::string_view text)
{
    std::fill(field.begin(), field.end(), '\0');
    const std::size_t end = std::min({text.find('\0'), text.size(), field.size() - 1});
    std::copy_n(text.begin(), end, field.begin());
}

// The text of field: the bytes before its first zero, never more than
// field.size() - 1 of them.
inline std::string GetFixedText(std::span<const char> field)
{
    const std::size_t limit = field.size() - 1;
    const auto last = field.begin() + static_cast<std::ptrdiff_t>(limit);
    return std::string(field.begin(), std::find(field.begin(), last, '\0'));
}

// Writes field to its place in a wire buffer, byte for byte.
inline void PutFixedText(std::span<std::uint8_t> out, std::size_t offset, std::span<const char> field)
{
    for (std::size_t i = 0; i < field.size(); ++i)
        out[offset + i] = static_cast<std::uint8_t>(field[i]);
}

// Reads field from its place in a wire buffer: the bytes before the first
// zero, at most field.size() - 1 of them, so a sender's missing terminator or
// bytes left after the terminator do not carry over.
inline void GetFixedTextFrom(std::span<const std::uint8_t> in, std::size_t offset, std::span<char> field)
{
    const std::size_t limit = field.size() - 1;
    std::size_t n = 0;
    while (n < limit && in[offset + n] != 0)
        ++n;
    std::fill(field.begin(), field.end(), '\0');
    for (std::size_t i = 0; i < n; ++i)
        field[i] = static_cast<char>(in[offset + i]);
}
