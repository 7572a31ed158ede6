/*
 * Checks the MD5 class against the RFC 1321 vectors and against libcrypto's EVP_Digest. It covers
 * lengths around the 64-byte block and padding edges, input fed in random pieces, a 3 MiB input,
 * non-positive counts, and how Final and Init change the state. Finish wraps Final into a returned
 * array, and Hex turns it into lowercase hex so failures are readable.
 */
#include "mMD5.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using Digest = std::array<std::uint8_t, mMD5::kDigestSize>;

std::string Hex(const Digest& d)
{
    std::string s;
    char two[3];
    for (std::uint8_t b : d) {
        // Each byte gives two hex digits plus a terminator, which is why two holds three chars.
        std::snprintf(two, sizeof two, "%02x", b);
        s += two;
    }
    return s;
}

// Reference digest from libcrypto.
Digest OpenSslMd5(const std::vector<std::uint8_t>& data)
{
    Digest d{};
    unsigned int len = 0;
    // EVP_Digest returns 1 on success and reports the digest length. Both are checked so that a
    // failing reference cannot make a wrong digest pass.
    const int ok = EVP_Digest(data.data(), data.size(), d.data(), &len, EVP_md5(), nullptr);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(len, d.size());
    return d;
}

std::vector<std::uint8_t> RandomBytes(std::mt19937& rng, std::size_t n)
{
    // Uses an int distribution because the standard does not allow uniform_int_distribution over
    // 8-bit types. The result is then narrowed to a byte.
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<std::uint8_t>(byte(rng));
    return v;
}

Digest Finish(mMD5& md5)
{
    Digest d{};
    md5.Final(d.data());
    return d;
}

TEST(mMD5, Rfc1321TestSuite)
{
    struct Case {
        const char* text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        const std::string text = c.text;
        mMD5 md5;
        md5.Update(text.data(), static_cast<std::int32_t>(text.size()));
        EXPECT_EQ(Hex(Finish(md5)), c.digest) << "Update of \"" << text << '"';
        // The incremental Update/Final path and the one-shot Digest must both match the vector.
        EXPECT_EQ(Hex(mMD5::Digest(text)), c.digest) << "Digest of \"" << text << '"';
    }
}

// Lengths around the padding boundaries: the length field fits after the
// 0x80 byte up to 55 bytes into a block, and needs an extra block from 56.
TEST(mMD5, MatchesLibcryptoAroundBlockAndPaddingBoundaries)
{
    // A fixed seed makes the data repeatable from run to run.
    std::mt19937 rng(1321);
    // With 55 bytes, 9 are left in the block: room for the 0x80 byte and the 8 length bytes. With
    // 56, only 8 are left, so the length spills into a second block. 119 and 120 repeat this edge
    // one block later.
    for (std::size_t n : {1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 127u, 128u, 129u, 1000u}) {
        const auto data = RandomBytes(rng, n);
        mMD5 md5;
        md5.Update(data.data(), static_cast<std::int32_t>(n));
        EXPECT_EQ(Hex(Finish(md5)), Hex(OpenSslMd5(data))) << "length " << n;
    }
}

TEST(mMD5, PiecesOfAnySizesGiveTheSameDigest)
{
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
        std::mt19937 rng(seed);
        const std::size_t n = std::uniform_int_distribution<std::size_t>(0, 700)(rng);
        const auto data = RandomBytes(rng, n);
        const Digest expected = OpenSslMd5(data);

        // Piece sizes up to a little over two blocks, so that pieces both
        // fill a partial block and carry whole blocks straight from the input.
        std::uniform_int_distribution<std::size_t> piece(0, 150);
        mMD5 md5;
        for (std::size_t at = 0; at < n;) {
            // A piece may be zero bytes. The last piece is cut to what remains, so exactly n bytes
            // are fed.
            const std::size_t len = std::min(piece(rng), n - at);
            md5.Update(data.data() + at, static_cast<std::int32_t>(len));
            at += len;
        }
        EXPECT_EQ(Hex(Finish(md5)), Hex(expected)) << "seed " << seed << ", length " << n;
    }
}

TEST(mMD5, LongInputMatchesLibcrypto)
{
    std::mt19937 rng(99);
    // The extra 17 bytes leave a partial final block after many whole ones.
    const auto data = RandomBytes(rng, 3 * 1024 * 1024 + 17);
    mMD5 md5;
    md5.Update(data.data(), static_cast<std::int32_t>(data.size()));
    EXPECT_EQ(Hex(Finish(md5)), Hex(OpenSslMd5(data)));
}

TEST(mMD5, NonPositiveCountAddsNothing)
{
    const char text[] = "abc";
    mMD5 md5;
    md5.Update(text, 0);
    md5.Update(text, -1);
    // A count of -1 or INT32_MIN adds nothing, as does a null pointer with count 0. The result is
    // the digest of empty input.
    md5.Update(text, INT32_MIN);
    md5.Update(nullptr, 0);
    EXPECT_EQ(Hex(Finish(md5)), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(mMD5, FinalTwiceWritesTheSameBytesAndInitStartsOver)
{
    mMD5 md5;
    md5.Update("abc", 3);
    const Digest first = Finish(md5);
    // Final does not reset the state: a second call writes the same digest.
    EXPECT_EQ(Finish(md5), first);

    // Bytes added after Final, more than a block's worth, do not change
    // the finished digest.
    const std::string more(150, 'x');
    // 150 bytes span more than two blocks, so both the partial-block and whole-block paths are fed
    // after Final.
    md5.Update(more.data(), static_cast<std::int32_t>(more.size()));
    EXPECT_EQ(Finish(md5), first);

    // Init clears the finished state and starts a new digest.
    md5.Init();
    md5.Update("message digest", 14);
    EXPECT_EQ(Hex(Finish(md5)), "f96b697d7cb7938d525a2f31aaf161d0");
}

} // namespace
