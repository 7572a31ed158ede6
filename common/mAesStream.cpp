/*
 * AES-128 encryption plus a cipher feedback byte stream over it. The S-box and four combined round
 * tables are built at compile time from the field arithmetic, and ExpandKey turns the 16-byte key
 * into 44 round-key words. Encrypt runs the ten rounds on one block. Process keeps a 16-byte
 * feedback register and a position in it across calls: at each block boundary the register is
 * encrypted in place, and each byte is XORed with one register byte. The register then holds
 * ciphertext, so both directions produce the same key stream. The destructor and EncryptBlock wipe
 * the key schedule and register after use.
 */
#include "mAesStream.h"

#include <array>

namespace {

// Multiplication by x in GF(2^8): a shift, then reduction by the AES polynomial when the top bit
// falls off. For example 0x57 gives 0xAE, and 0x80 gives 0x00 ^ 0x1B = 0x1B.
constexpr std::uint8_t Times2(std::uint8_t x)
{
    return static_cast<std::uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0x00));
}

constexpr std::uint8_t RotateLeft8(std::uint8_t x, int n)
{
    // Callers pass n from 1 to 4 only.
    return static_cast<std::uint8_t>((x << n) | (x >> (8 - n)));
}

// The S-box built from its definition: multiplicative inverse in GF(2^8)
// followed by the affine map. p walks the field by powers of 3 while q
// walks by powers of 3's inverse, so q is always the inverse of p.
constexpr std::array<std::uint8_t, 256> MakeSbox()
{
    std::array<std::uint8_t, 256> box{};
    std::uint8_t p = 1;
    std::uint8_t q = 1;
    // 3 generates the multiplicative group, so p visits each of the 255 non-zero bytes exactly
    // once before it returns to 1, and each entry of box except box[0] is set once.
    do {
        // p * 3 computed as p ^ (p * 2).
        p = static_cast<std::uint8_t>(p ^ Times2(p));
        q = static_cast<std::uint8_t>(q ^ (q << 1));
        q = static_cast<std::uint8_t>(q ^ (q << 2));
        q = static_cast<std::uint8_t>(q ^ (q << 4));
        if (q & 0x80)
            q ^= 0x09;
        const std::uint8_t affine = static_cast<std::uint8_t>(
            q ^ RotateLeft8(q, 1) ^ RotateLeft8(q, 2) ^ RotateLeft8(q, 3) ^ RotateLeft8(q, 4));
        box[p] = static_cast<std::uint8_t>(affine ^ 0x63);
    } while (p != 1);
    box[0] = 0x63; // zero has no inverse
    return box;
}

// Built at compile time, so the tables are constant data with no run-time initialisation order to
// respect.
constexpr std::array<std::uint8_t, 256> kSbox = MakeSbox();

constexpr std::uint32_t RotateRight32(std::uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

// Round tables: SubBytes, ShiftRows and MixColumns of one byte in one
// column position, with columns held big-endian (row 0 in the top byte).
struct RoundTables {
    std::uint32_t t[4][256];
};

// t[0][i] is MixColumns applied to a column holding S(i) in row 0: rows 2s, s, s, 3s. The tables
// t[1] to t[3] rotate it for S(i) arriving in rows 1 to 3. For i = 0: s = 0x63, s2 = 0xC6, s3 =
// 0xA5, so w = 0xC66363A5.
constexpr RoundTables MakeRoundTables()
{
    RoundTables r{};
    for (int i = 0; i < 256; ++i) {
        const std::uint8_t s = kSbox[static_cast<std::size_t>(i)];
        const std::uint8_t s2 = Times2(s);
        const std::uint8_t s3 = static_cast<std::uint8_t>(s2 ^ s);
        const std::uint32_t w = (std::uint32_t{s2} << 24) | (std::uint32_t{s} << 16) |
                                (std::uint32_t{s} << 8) | std::uint32_t{s3};
        r.t[0][i] = w;
        r.t[1][i] = RotateRight32(w, 8);
        r.t[2][i] = RotateRight32(w, 16);
        r.t[3][i] = RotateRight32(w, 24);
    }
    return r;
}

constexpr RoundTables kTables = MakeRoundTables();

// Explicit shifts make the byte order independent of the host.
inline std::uint32_t LoadBig(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

inline void StoreBig(std::uint8_t* p, std::uint32_t w)
{
    p[0] = static_cast<std::uint8_t>(w >> 24);
    p[1] = static_cast<std::uint8_t>(w >> 16);
    p[2] = static_cast<std::uint8_t>(w >> 8);
    p[3] = static_cast<std::uint8_t>(w);
}

inline std::uint32_t SubWord(std::uint32_t w)
{
    return (std::uint32_t{kSbox[w >> 24]} << 24) | (std::uint32_t{kSbox[(w >> 16) & 0xFF]} << 16) |
           (std::uint32_t{kSbox[(w >> 8) & 0xFF]} << 8) | std::uint32_t{kSbox[w & 0xFF]};
}

// Standard key expansion: 44 words, key byte i in row i % 4 of column i / 4.
void ExpandKey(const std::uint8_t* key, std::uint32_t* w)
{
    for (int i = 0; i < 4; ++i)
        w[i] = LoadBig(key + 4 * i);
    std::uint8_t rcon = 0x01;
    for (int i = 4; i < 44; ++i) {
        std::uint32_t t = w[i - 1];
        if (i % 4 == 0) {
            // Rotating right by 24 is the one-byte left rotation of the key schedule. rcon is used
            // at i = 4, 8, …, 40 and takes the values 01, 02, 04, 08, 10, 20, 40, 80, 1B, 36.
            t = SubWord(RotateRight32(t, 24)) ^ (std::uint32_t{rcon} << 24);
            rcon = Times2(rcon);
        }
        w[i] = w[i - 4] ^ t;
    }
}

// a supplies row 0, b row 1, c row 2 and d row 3. Callers pass the columns rotated, so row r comes
// from column c + r; that shift is ShiftRows.
inline std::uint32_t RoundColumn(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                                 std::uint32_t k)
{
    return kTables.t[0][a >> 24] ^ kTables.t[1][(b >> 16) & 0xFF] ^ kTables.t[2][(c >> 8) & 0xFF] ^
           kTables.t[3][d & 0xFF] ^ k;
}

// The final round has no MixColumns, so plain S-box lookups are used in place of the tables.
inline std::uint32_t LastColumn(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                                std::uint32_t k)
{
    return ((std::uint32_t{kSbox[a >> 24]} << 24) | (std::uint32_t{kSbox[(b >> 16) & 0xFF]} << 16) |
            (std::uint32_t{kSbox[(c >> 8) & 0xFF]} << 8) | std::uint32_t{kSbox[d & 0xFF]}) ^
           k;
}

// in and out may be the same buffer, because all 16 input bytes are loaded into s0 to s3 before
// any store. Process relies on this when it encrypts register_ in place.
void Encrypt(const std::uint32_t* w, const std::uint8_t* in, std::uint8_t* out)
{
    std::uint32_t s0 = LoadBig(in) ^ w[0];
    std::uint32_t s1 = LoadBig(in + 4) ^ w[1];
    std::uint32_t s2 = LoadBig(in + 8) ^ w[2];
    std::uint32_t s3 = LoadBig(in + 12) ^ w[3];
    for (int round = 1; round < 10; ++round) {
        const std::uint32_t* k = w + 4 * round;
        const std::uint32_t t0 = RoundColumn(s0, s1, s2, s3, k[0]);
        const std::uint32_t t1 = RoundColumn(s1, s2, s3, s0, k[1]);
        const std::uint32_t t2 = RoundColumn(s2, s3, s0, s1, k[2]);
        const std::uint32_t t3 = RoundColumn(s3, s0, s1, s2, k[3]);
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    // Round keys w[40..43] belong to the tenth round, which is done without MixColumns.
    const std::uint32_t* k = w + 40;
    StoreBig(out, LastColumn(s0, s1, s2, s3, k[0]));
    StoreBig(out + 4, LastColumn(s1, s2, s3, s0, k[1]));
    StoreBig(out + 8, LastColumn(s2, s3, s0, s1, k[2]));
    StoreBig(out + 12, LastColumn(s3, s0, s1, s2, k[3]));
}

// Clears secrets through a volatile pointer so the stores are not dropped
// as dead writes.
template <typename T>
void Wipe(T* p, std::size_t count)
{
    volatile T* v = p;
    for (std::size_t i = 0; i < count; ++i)
        v[i] = 0;
}

} // namespace

mAesStream::mAesStream(const std::uint8_t key[kKeySize], int direction)
    : direction_(direction != kDecrypt ? kEncrypt : kDecrypt), schedule_{}, register_{}, position_(0)
{
    ExpandKey(key, schedule_);
}

mAesStream::mAesStream(std::span<const std::uint8_t, kKeySize> key, int direction)
    : mAesStream(key.data(), direction)
{
}

mAesStream::~mAesStream()
{
    Wipe(schedule_, kScheduleWords);
    Wipe(register_, kBlockSize);
}

// The register is encrypted only when a byte is actually processed at position 0. A call that ends
// on a block boundary therefore leaves the next encryption to the next call, after all 16
// ciphertext bytes are in the register. Example: 20 bytes split as 16 + 4 encrypt once in each
// call, exactly like a single call of 20.
void mAesStream::Process(const std::uint8_t* in, std::size_t n, std::uint8_t* out)
{
    const bool encrypting = direction_ != kDecrypt;
    std::size_t pos = static_cast<std::size_t>(position_);
    for (std::size_t i = 0; i < n; ++i) {
        if (pos == 0)
            Encrypt(schedule_, register_, register_);
        // Each input byte is read before its output byte is written, which allows in == out.
        const std::uint8_t b = in[i];
        const std::uint8_t c = static_cast<std::uint8_t>(b ^ register_[pos]);
        // The fed-back byte is always ciphertext: the output when encrypting, the input when
        // decrypting. This keeps the registers of both sides equal.
        register_[pos] = encrypting ? c : b;
        out[i] = c;
        pos = (pos + 1) % kBlockSize;
    }
    position_ = static_cast<std::int32_t>(pos);
}

void mAesStream::EncryptBlock(std::span<const std::uint8_t, kKeySize> key,
                              std::span<const std::uint8_t, kBlockSize> in,
                              std::span<std::uint8_t, kBlockSize> out)
{
    // The schedule is a local array that is wiped before returning.
    std::uint32_t w[kScheduleWords];
    ExpandKey(key.data(), w);
    Encrypt(w, in.data(), out.data());
    Wipe(w, kScheduleWords);
}
