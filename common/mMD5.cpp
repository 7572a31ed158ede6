/*
 * MD5 message digest. count_ holds the 64-bit message length in bits across two words. buffer_
 * holds the bytes of a partial block, and each full 64-byte block goes through Transform into the
 * four chaining words. Final appends the padding and length through Update itself, and then writes
 * the chaining words little-endian. finished_ stops later Update and Final calls from changing the
 * digest.
 */
#include "mMD5.h"

#include <cstring>
#include <limits>

namespace {

constexpr std::uint32_t RotateLeft(std::uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

// The four boolean functions of the four rounds of sixteen steps.
constexpr std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (~x & z); }
constexpr std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & z) | (y & ~z); }
constexpr std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }
constexpr std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (x | ~z); }

// The additive constants T[1..64] of RFC 1321 (integer part of
// 4294967296 * abs(sin(i))).
constexpr std::uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Per-round shift amounts, four per round, used cyclically.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

void StoreLittle(std::uint8_t* p, std::uint32_t w)
{
    p[0] = static_cast<std::uint8_t>(w);
    p[1] = static_cast<std::uint8_t>(w >> 8);
    p[2] = static_cast<std::uint8_t>(w >> 16);
    p[3] = static_cast<std::uint8_t>(w >> 24);
}

} // namespace

mMD5::mMD5()
{
    Init();
}

void mMD5::Init()
{
    count_[0] = 0;
    count_[1] = 0;
    state_[0] = 0x67452301;
    state_[1] = 0xefcdab89;
    state_[2] = 0x98badcfe;
    state_[3] = 0x10325476;
    std::memset(buffer_, 0, sizeof buffer_);
    finished_ = 0;
}

void mMD5::Update(const void* data, std::int32_t n)
{
    if (n <= 0 || finished_)
        return;
    const auto* in = static_cast<const std::uint8_t*>(data);
    const std::uint32_t len = static_cast<std::uint32_t>(n);

    // The number of buffered bytes, taken from the bit count before it grows: bytes mod 64.
    std::uint32_t have = (count_[0] >> 3) & 0x3F;
    // len << 3 loses the top three bits of len; those bits go into the high word through len >>
    // 29. A wrapped low word signals the carry: 0xFFFFFFF8 + 8 gives 0, which is less than 8.
    const std::uint32_t bitsLow = len << 3;
    count_[0] += bitsLow;
    if (count_[0] < bitsLow)
        ++count_[1];
    count_[1] += len >> 29;

    std::uint32_t used = 0;
    if (have != 0) {
        const std::uint32_t room = 64 - have;
        // Too short to complete the block: only buffered.
        if (len < room) {
            std::memcpy(buffer_ + have, in, len);
            return;
        }
        std::memcpy(buffer_ + have, in, room);
        Transform(buffer_);
        used = room;
        have = 0;
    }
    for (; len - used >= 64; used += 64)
        Transform(in + used);
    // The remaining 0 to 63 bytes start a new partial block at offset 0.
    std::memcpy(buffer_, in + used, len - used);
}

void mMD5::Final(std::uint8_t out[kDigestSize])
{
    if (!finished_) {
        std::uint8_t length[8];
        // The length is captured before padding, because the padding Updates also advance count_.
        StoreLittle(length, count_[0]);
        StoreLittle(length + 4, count_[1]);

        // One 0x80 byte, then zeros up to 56 bytes modulo 64.
        static constexpr std::uint8_t kPadding[64] = {0x80};
        const std::uint32_t have = (count_[0] >> 3) & 0x3F;
        // The padding brings the buffer to 56 mod 64, so the 8 length bytes end exactly on a block
        // boundary. With 55 bytes buffered it adds 1 byte; with 56 it adds 64, filling this block
        // and 56 bytes of the next.
        const std::uint32_t padLen = have < 56 ? 56 - have : 120 - have;
        Update(kPadding, static_cast<std::int32_t>(padLen));
        Update(length, 8);
        // Set only after the two Updates, which would otherwise be ignored.
        finished_ = 1;
        std::memset(buffer_, 0, sizeof buffer_);
    }
    // Runs on every call, so a repeated Final writes the same state again.
    for (int i = 0; i < 4; ++i)
        StoreLittle(out + 4 * i, state_[i]);
}

std::array<std::uint8_t, mMD5::kDigestSize> mMD5::Digest(std::string_view text)
{
    mMD5 md5;
    // Update takes a signed 32-bit count; feed longer texts in slices.
    constexpr std::size_t kSlice = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
    while (text.size() > kSlice) {
        md5.Update(text.data(), static_cast<std::int32_t>(kSlice));
        text.remove_prefix(kSlice);
    }
    md5.Update(text.data(), static_cast<std::int32_t>(text.size()));
    std::array<std::uint8_t, kDigestSize> out{};
    md5.Final(out.data());
    return out;
}

void mMD5::Transform(const std::uint8_t* block)
{
    std::uint32_t x[16];
    // Message words are read little-endian, independent of the host.
    for (int i = 0; i < 16; ++i) {
        const std::uint8_t* p = block + 4 * i;
        x[i] = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
               (std::uint32_t{p[3]} << 24);
    }

    std::uint32_t a = state_[0];
    std::uint32_t b = state_[1];
    std::uint32_t c = state_[2];
    std::uint32_t d = state_[3];
    for (int i = 0; i < 64; ++i) {
        const int round = i / 16;
        std::uint32_t f = 0;
        int k = 0;
        switch (round) {
        case 0: f = F(b, c, d); k = i; break;
        // Message word order per round: i = 16 gives (81 % 16) = 1, i = 32 gives 5, i = 48 gives
        // 0.
        case 1: f = G(b, c, d); k = (5 * i + 1) % 16; break;
        case 2: f = H(b, c, d); k = (3 * i + 5) % 16; break;
        default: f = I(b, c, d); k = (7 * i) % 16; break;
        }
        const std::uint32_t sum = a + f + kT[i] + x[k];
        // The four registers rotate, and only b takes the newly mixed value.
        a = d;
        d = c;
        c = b;
        b = b + RotateLeft(sum, kShift[round][i % 4]);
    }
    // The block's result is added to the chaining state modulo 2^32.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}
