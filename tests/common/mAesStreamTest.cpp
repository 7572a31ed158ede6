/*
 * Checks mAesStream, an AES-128 cipher run in CFB mode with a zero starting vector. Its block
 * function is compared with published vectors and its stream with libcrypto's AES-128-CFB128.
 * Helpers turn hex into bytes, draw seeded random keys and data, and feed a fresh object its input
 * in random-sized pieces. Together the tests show the object keeps its place in the key stream
 * across Process calls of any length, including zero-length and in-place calls. The direction is
 * fixed when the object is built. A new object restarts the stream, and any non-zero direction
 * encrypts.
 */
#include "mAesStream.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Key = std::array<std::uint8_t, mAesStream::kKeySize>;
using Block = std::array<std::uint8_t, mAesStream::kBlockSize>;

Bytes FromHex(const char* hex)
{
    Bytes out;
    // Reads two digits at a time and drops an odd trailing digit, so "abc" gives the single byte
    // 0xab.
    for (const char* p = hex; p[0] && p[1]; p += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> ArrayFromHex(const char* hex)
{
    const Bytes b = FromHex(hex);
    std::array<std::uint8_t, N> a{};
    // A string of the wrong length reports a failure. Short input leaves the remaining bytes zero,
    // and long input is cut to N.
    EXPECT_EQ(b.size(), N) << hex;
    std::copy_n(b.begin(), std::min(N, b.size()), a.begin());
    return a;
}

// Reference AES-128-CFB128 with a zero starting vector from libcrypto.
Bytes OpenSslCfb(const Key& key, const Bytes& in, bool encrypt)
{
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
    const std::uint8_t iv[16] = {};
    // One spare block of room covers EVP_CipherFinal_ex. CFB writes no tail, so the resize gives a
    // result exactly as long as the input.
    Bytes out(in.size() + 16);
    int len = 0;
    int tail = 0;
    EXPECT_EQ(EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cfb128(), nullptr, key.data(), iv, encrypt ? 1 : 0),
              1);
    EXPECT_EQ(EVP_CipherUpdate(ctx.get(), out.data(), &len, in.data(), static_cast<int>(in.size())), 1);
    EXPECT_EQ(EVP_CipherFinal_ex(ctx.get(), out.data() + len, &tail), 1);
    out.resize(static_cast<std::size_t>(len + tail));
    return out;
}

// Each test seeds its own generator, so its keys and data repeat on every run.
Bytes RandomBytes(std::mt19937& rng, std::size_t n)
{
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes v(n);
    for (auto& b : v)
        b = static_cast<std::uint8_t>(byte(rng));
    return v;
}

Key RandomKey(std::mt19937& rng)
{
    const Bytes b = RandomBytes(rng, 16);
    Key k{};
    std::copy(b.begin(), b.end(), k.begin());
    return k;
}

// Runs the whole of in through a fresh object in random pieces of 0..maxPiece bytes.
Bytes ProcessInPieces(const Key& key, int direction, const Bytes& in, std::mt19937& rng,
                      std::size_t maxPiece)
{
    mAesStream stream(key, direction);
    // Prefilling with 0xEE makes any byte that Process failed to write show up in the comparison.
    Bytes out(in.size(), 0xEE);
    std::uniform_int_distribution<std::size_t> piece(0, maxPiece);
    for (std::size_t at = 0; at < in.size();) {
        // A draw of zero is allowed, so empty calls also happen mid-stream. The min keeps the last
        // piece inside in.
        const std::size_t n = std::min(piece(rng), in.size() - at);
        stream.Process(in.data() + at, n, out.data() + at);
        at += n;
    }
    return out;
}

TEST(mAesStream, BlockCipherMatchesPublishedVectors)
{
    struct Case {
        const char* name;
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Case cases[] = {
        {"FIPS-197 C.1", "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"FIPS-197 B", "2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
         "3925841d02dc09fbdc118597196a0b32"},
    };
    for (const auto& c : cases) {
        Block out{};
        // EncryptBlock is the bare AES-128 block function. Checking it alone tells a wrong key
        // schedule apart from wrong CFB chaining.
        mAesStream::EncryptBlock(ArrayFromHex<16>(c.key), ArrayFromHex<16>(c.plain), out);
        EXPECT_EQ(out, ArrayFromHex<16>(c.cipher)) << c.name;
    }
}

// With a zero starting vector the first block's key stream is E_k(0).
TEST(mAesStream, FirstBlockIsPlaintextXorEncryptedZeroBlock)
{
    std::mt19937 rng(197);
    for (int i = 0; i < 8; ++i) {
        const Key key = RandomKey(rng);
        const Bytes plain = RandomBytes(rng, 16);
        Block keyStream{};
        // Block{} is value-initialised, so this encrypts the all-zero block.
        mAesStream::EncryptBlock(key, Block{}, keyStream);

        mAesStream stream(key, mAesStream::kEncrypt);
        Bytes out(16);
        stream.Process(plain.data(), plain.size(), out.data());
        for (std::size_t j = 0; j < 16; ++j)
            EXPECT_EQ(out[j], plain[j] ^ keyStream[j]) << "key " << i << ", byte " << j;
    }
}

TEST(mAesStream, MatchesLibcryptoInBothDirectionsWhateverThePieces)
{
    // Forty seeds with lengths 0 to 300 cover empty, partial-block and multi-block messages.
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        const Key key = RandomKey(rng);
        const std::size_t n = std::uniform_int_distribution<std::size_t>(0, 300)(rng);
        const Bytes plain = RandomBytes(rng, n);
        const Bytes reference = OpenSslCfb(key, plain, true);
        // Proves the reference round trip first, so a mismatch below points at mAesStream and not
        // at the reference.
        ASSERT_EQ(OpenSslCfb(key, reference, false), plain) << "seed " << seed;

        EXPECT_EQ(ProcessInPieces(key, mAesStream::kEncrypt, plain, rng, 40), reference)
            << "encrypt, seed " << seed << ", length " << n;
        // Different random pieces from those the encryption used.
        EXPECT_EQ(ProcessInPieces(key, mAesStream::kDecrypt, reference, rng, 40), plain)
            << "decrypt, seed " << seed << ", length " << n;
        // With maxPiece 1, each call handles either zero bytes or a single byte.
        EXPECT_EQ(ProcessInPieces(key, mAesStream::kDecrypt, reference, rng, 1), plain)
            << "decrypt in single bytes, seed " << seed;
    }
}

TEST(mAesStream, FixedPieceSizesGiveTheWholeMessageResult)
{
    std::mt19937 rng(38);
    const Key key = RandomKey(rng);
    const Bytes plain = RandomBytes(rng, 200);
    const Bytes reference = OpenSslCfb(key, plain, true);
    // These sizes sit around the 16-byte block. With 17 each call starts one byte further into a
    // block, and 200 processes the whole message in one call.
    for (std::size_t piece : {1u, 15u, 16u, 17u, 31u, 33u, 200u}) {
        mAesStream enc(key, mAesStream::kEncrypt);
        Bytes out(plain.size());
        for (std::size_t at = 0; at < plain.size(); at += piece) {
            const std::size_t len = std::min(piece, plain.size() - at);
            enc.Process(plain.data() + at, len, out.data() + at);
        }
        EXPECT_EQ(out, reference) << "piece size " << piece;
    }
}

TEST(mAesStream, InPlaceProcessingGivesTheSameResult)
{
    std::mt19937 rng(7);
    const Key key = RandomKey(rng);
    const Bytes plain = RandomBytes(rng, 123);
    const Bytes reference = OpenSslCfb(key, plain, true);

    Bytes buffer = plain;
    mAesStream enc(key, mAesStream::kEncrypt);
    // Input and output are the same buffer, split at 50, which is not a block multiple.
    enc.Process(buffer.data(), 50, buffer.data());
    enc.Process(buffer.data() + 50, buffer.size() - 50, buffer.data() + 50);
    EXPECT_EQ(buffer, reference);

    mAesStream dec(key, mAesStream::kDecrypt);
    // In decryption the feedback is the input cipher byte, which an in-place call overwrites. This
    // passes only if each byte is read before it is written, and the split at 7 falls mid-block.
    dec.Process(buffer.data(), 7, buffer.data());
    dec.Process(buffer.data() + 7, buffer.size() - 7, buffer.data() + 7);
    EXPECT_EQ(buffer, plain);
}

TEST(mAesStream, ZeroLengthChangesNothing)
{
    std::mt19937 rng(11);
    const Key key = RandomKey(rng);
    const Bytes plain = RandomBytes(rng, 40);

    mAesStream stream(key, mAesStream::kEncrypt);
    std::uint8_t untouched = 0x5A;
    // Null pointers with length zero must be accepted without touching anything.
    stream.Process(nullptr, 0, nullptr);
    stream.Process(plain.data(), 0, &untouched);
    // The temporary buffer throws away the output for the first 20 bytes; only the stream position
    // it leaves matters.
    stream.Process(plain.data(), 20, Bytes(20).data());
    stream.Process(plain.data(), 0, &untouched);
    Bytes rest(20);
    stream.Process(plain.data() + 20, 20, rest.data());

    EXPECT_EQ(untouched, 0x5A);
    const Bytes reference = OpenSslCfb(key, plain, true);
    // Bytes 20 to 39 match the reference, which proves the empty calls never moved the stream off
    // offset 20.
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), reference.begin() + 20));
}

TEST(mAesStream, FreshObjectsRestartTheStream)
{
    std::mt19937 rng(5);
    const Key key = RandomKey(rng);
    const Bytes plain = RandomBytes(rng, 70);
    for (int direction : {mAesStream::kEncrypt, mAesStream::kDecrypt}) {
        // The constructor taking a raw key pointer must give the same stream as the one taking the
        // array.
        mAesStream a(key.data(), direction);
        mAesStream b(key, direction);
        Bytes outA(plain.size());
        Bytes outB(plain.size());
        a.Process(plain.data(), plain.size(), outA.data());
        b.Process(plain.data(), plain.size(), outB.data());
        EXPECT_EQ(outA, outB) << "direction " << direction;

        // The same object carries on rather than starting over.
        Bytes again(plain.size());
        a.Process(plain.data(), plain.size(), again.data());
        // Object a is now 70 bytes into its key stream, so the same input gives different output.
        EXPECT_NE(again, outA) << "direction " << direction;
    }
}

TEST(mAesStream, AnyNonZeroDirectionEncrypts)
{
    std::mt19937 rng(3);
    const Key key = RandomKey(rng);
    const Bytes plain = RandomBytes(rng, 48);
    // 7 is neither kEncrypt nor kDecrypt, yet the output must equal libcrypto's encryption.
    mAesStream odd(key, 7);
    Bytes out(plain.size());
    odd.Process(plain.data(), plain.size(), out.data());
    EXPECT_EQ(out, OpenSslCfb(key, plain, true));
}

} // namespace
