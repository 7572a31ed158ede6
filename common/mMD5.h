#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// The MD5 message digest of RFC 1321. Used to turn a text into a 16-byte
// cipher key; the digest is taken as raw bytes.
//
// Use: construct (or Init), Update with the message in pieces of any sizes,
// Final. Final pads the message the first time only; later calls write the
// same 16 bytes again, and Update after Final is ignored until Init starts
// a new message.
class mMD5 {
public:
    static constexpr std::size_t kDigestSize = 16;

    mMD5();

    void Init();

    // Adds n bytes to the message; n <= 0 adds nothing (data may then be null).
    void Update(const void* data, std::int32_t n);

    void Final(std::uint8_t out[kDigestSize]);

    // The digest of a whole text, without any terminating zero.
    static std::array<std::uint8_t, kDigestSize> Digest(std::string_view text);

private:
    void Transform(const std::uint8_t* block);

    std::uint32_t count_[2];  // message length in bits, low word first
    std::uint32_t state_[4];  // chaining variables A, B, C, D
    std::uint8_t buffer_[64]; // bytes of the current incomplete block
    std::int32_t finished_;   // padding and length have been added
};
