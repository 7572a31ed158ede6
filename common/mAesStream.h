#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// AES-128 in cipher feedback mode with 128-bit feedback and an all-zero
// starting vector, worked one byte at a time. One object carries one
// direction of one continuous byte stream: n bytes in give n bytes out, and
// the stream may be cut into calls of any sizes without changing the result.
// A fresh stream needs a fresh object; there is no reset.
//
// Objects are not copyable: a copy would repeat the key stream of the
// original. An object is used by one thread at a time.
class mAesStream {
public:
    static constexpr int kDecrypt = 0;
    static constexpr int kEncrypt = 1;

    static constexpr std::size_t kKeySize = 16;
    static constexpr std::size_t kBlockSize = 16;

    // direction: kEncrypt or kDecrypt; any non-zero value encrypts.
    mAesStream(const std::uint8_t key[kKeySize], int direction);
    mAesStream(std::span<const std::uint8_t, kKeySize> key, int direction);
    ~mAesStream();

    mAesStream(const mAesStream&) = delete;
    mAesStream& operator=(const mAesStream&) = delete;

    // Writes n bytes to out and advances the stream. out may be the same
    // buffer as in (each input byte is read before its output byte is
    // written); other overlaps are not supported. n == 0 does nothing, and
    // the pointers may then be null.
    void Process(const std::uint8_t* in, std::size_t n, std::uint8_t* out);

    // The bare AES-128 forward transformation of one block under key.
    static void EncryptBlock(std::span<const std::uint8_t, kKeySize> key,
                             std::span<const std::uint8_t, kBlockSize> in,
                             std::span<std::uint8_t, kBlockSize> out);

private:
    static constexpr int kRounds = 10;
    static constexpr std::size_t kScheduleWords = 4 * (kRounds + 1);

    std::int32_t direction_;
    std::uint32_t schedule_[kScheduleWords]; // round keys, one word per column
    std::uint8_t register_[kBlockSize];      // feedback register
    std::int32_t position_;                  // next register byte to use, 0..15
};
