/*
 * Tests mKIVPortRecord's fixed-size little-endian wire form. It covers the defaults of a new
 * record, the offset of every field and of the three sub-records, and the ToBytes/FromBytes round
 * trip. It also covers zero padding on write, padding ignored on read, and the 20-byte name limit.
 * FullRecord gives each field a value of its own, so a byte-by-byte comparison catches any shifted
 * field. The worker value is written as held but never read back. On little-endian machines the
 * object's memory image must equal its wire bytes.
 */
#include "mKIVPortRecord.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

using Bytes = std::array<std::uint8_t, mKIVPortRecord::kWireSize>;

std::uint32_t Le32(const Bytes& b, std::size_t at)
{
    // Assembles four bytes as an unsigned 32-bit value, lowest first; for example, bytes 00 C2 01
    // 00 give 115200.
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

// A record with every field set to a value of its own.
mKIVPortRecord FullRecord()
{
    mKIVPortRecord r;
    r.SetName("COM17");
    r.SetEnabled(1);
    r.SetSerial(mSerialSettings(115200, 7, 'E', 2, 1, 0, 1, 1));
    r.SetSerialStatus(mSerialStatus(1, 0xDEADBEEF, 0x00C0FFEE));
    r.SetStream(mStreamSettings("10.1.2.3", 4001, 512, 0.25, "\x05" "xID=7|", 12.5, 1.5, 1, 1, 0));
    r.SetState(2);
    r.SetWorker(0x12345678);
    return r;
}

void ExpectSameValues(const mKIVPortRecord& got, const mKIVPortRecord& want, const char* what)
{
    // Compares every value except worker, which FromBytes never restores.
    EXPECT_EQ(got.name(), want.name()) << what;
    EXPECT_EQ(got.enabled(), want.enabled()) << what;
    EXPECT_TRUE(got.serial().Equals(want.serial())) << what << ": " << got.serial().Format();
    EXPECT_TRUE(got.serialStatus().Equals(want.serialStatus())) << what;
    EXPECT_TRUE(got.stream().Equals(want.stream())) << what << ": " << got.stream().Format();
    EXPECT_EQ(got.state(), want.state()) << what;
}

TEST(mKIVPortRecord, NewRecordBytes)
{
    const mKIVPortRecord r;
    EXPECT_EQ(r.name(), "");
    EXPECT_EQ(r.worker(), 0u);

    const Bytes b = r.ToBytes();
    EXPECT_EQ(Le32(b, 28), 9600u);
    EXPECT_EQ(b[32], 8);
    EXPECT_EQ(b[33], 'N');
    EXPECT_EQ(b[34], 1);
    EXPECT_EQ(Le32(b, 108), 3001u); // stream port
    EXPECT_EQ(Le32(b, 112), 2048u); // stream rxLen
    // Everything else of a new record is zero but the two default reals.
    EXPECT_EQ(std::bit_cast<double>(std::uint64_t{Le32(b, 120)} | std::uint64_t{Le32(b, 124)} << 32), 0.05);
    EXPECT_EQ(std::bit_cast<double>(std::uint64_t{Le32(b, 216)} | std::uint64_t{Le32(b, 220)} << 32), 30.0);
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Lists the bytes that may be non-zero in a new record. Listing a byte that happens to be
        // zero, such as 30 or 112, does no harm. For example, 3001 is 0x0BB9, so only bytes 108
        // and 109 are set.
        const bool known = (i >= 28 && i <= 30) || i == 32 || i == 33 || i == 34 || (i >= 108 && i <= 109) ||
                           (i >= 112 && i <= 113) || (i >= 120 && i < 128) || (i >= 216 && i < 224);
        if (!known) {
            EXPECT_EQ(b[i], 0) << "byte " << i;
        }
    }
}

TEST(mKIVPortRecord, EveryFieldAtItsOffset)
{
    const Bytes b = FullRecord().ToBytes();
    Bytes want{};
    // put writes the listed bytes from at onward. Everything not put stays zero, so unset fields
    // and padding are checked as well.
    auto put = [&want](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
        for (const std::uint8_t v : bytes)
            want[at++] = v;
    };
    put(0, {'C', 'O', 'M', '1', '7'});
    put(24, {1, 0, 0, 0});                                       // enabled
    // 115200 is 0x0001C200, stored lowest byte first.
    put(28, {0x00, 0xC2, 0x01, 0x00, 7, 'E', 2, 0});             // baud 115200, bits, parity, stop
    put(36, {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});   // rts, dtr, ctsFlow, dsrFlow
    put(52, {1, 0, 0, 0, 0xEF, 0xBE, 0xAD, 0xDE, 0xEE, 0xFF, 0xC0, 0x00}); // open, received, sent
    put(64, {'1', '0', '.', '1', '.', '2', '.', '3'});           // host
    put(108, {0xA1, 0x0F, 0, 0, 0x00, 0x02, 0, 0});              // port 4001, rxLen 512
    // Doubles are stored lowest byte first, so only the top two bytes carry 0.25,
    // 0x3FD0000000000000; 12.5 and 1.5 below work the same way.
    put(120, {0, 0, 0, 0, 0, 0, 0xD0, 0x3F});                    // timeout 0.25
    put(128, {0x05, 'x', 'I', 'D', '=', '7', '|'});              // idText
    put(216, {0, 0, 0, 0, 0, 0, 0x29, 0x40});                    // connect 12.5
    put(224, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F});                    // delay 1.5
    put(232, {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0});              // keepAlive, encrypted, autoConnect
    put(248, {2, 0, 0, 0});                                      // state
    put(252, {0x78, 0x56, 0x34, 0x12});                          // worker, as held
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(b[i], want[i]) << "byte " << i;
}

TEST(mKIVPortRecord, SubRecordsLieAtTwentyEightFiftyTwoAndSixtyFour)
{
    const mKIVPortRecord r = FullRecord();
    const Bytes b = r.ToBytes();
    std::array<std::uint8_t, mSerialSettings::kWireSize> serial{};
    std::array<std::uint8_t, mSerialStatus::kWireSize> status{};
    std::array<std::uint8_t, mStreamSettings::kWireSize> stream{};
    // Each sub-record's own Store must give the very bytes the record places at 28, 52 and 64. A
    // layout change in a sub-record therefore has to show up in both places alike.
    r.serial().Store(serial);
    r.serialStatus().Store(status);
    r.stream().Store(stream);
    EXPECT_TRUE(std::equal(serial.begin(), serial.end(), b.begin() + 28));
    EXPECT_TRUE(std::equal(status.begin(), status.end(), b.begin() + 52));
    EXPECT_TRUE(std::equal(stream.begin(), stream.end(), b.begin() + 64));
}

TEST(mKIVPortRecord, StoreAndLoadRoundTrip)
{
    const mKIVPortRecord r = FullRecord();
    const mKIVPortRecord back = mKIVPortRecord::FromBytes(r.ToBytes());
    ExpectSameValues(back, r, "full record");
    // FromBytes never reads worker, so back holds 0 whatever was sent.
    EXPECT_EQ(back.worker(), 0u) << "a received record holds no worker";

    mKIVPortRecord noWorker = r;
    noWorker.SetWorker(0);
    // Apart from worker, the bytes survive the round trip exactly.
    EXPECT_EQ(back.ToBytes(), noWorker.ToBytes());

    const mKIVPortRecord fresh;
    EXPECT_EQ(mKIVPortRecord::FromBytes(fresh.ToBytes()).ToBytes(), fresh.ToBytes());
}

TEST(mKIVPortRecord, PaddingAndWorkerAreIgnoredWhenRead)
{
    const mKIVPortRecord r = FullRecord();
    mKIVPortRecord sent = r;
    sent.SetWorker(0);
    const Bytes clean = sent.ToBytes();

    Bytes dirty = r.ToBytes();
    // Record padding, the padding of both settings records, worker.
    for (std::size_t i : {21, 22, 23, 35, 105, 106, 107, 116, 117, 118, 119, 209, 210, 211, 212, 213, 214, 215,
                          244, 245, 246, 247, 252, 253, 254, 255})
        dirty[i] = 0xC3;
    const mKIVPortRecord loaded = mKIVPortRecord::FromBytes(dirty);
    ExpectSameValues(loaded, r, "dirty padding");
    EXPECT_EQ(loaded.worker(), 0u);
    EXPECT_EQ(loaded.ToBytes(), clean);
}

TEST(mKIVPortRecord, StoreWritesZeroPadding)
{
    Bytes b;
    // Prefilling with 0xEE makes any byte Store skipped visible; Store must write the whole
    // buffer.
    b.fill(0xEE);
    FullRecord().Store(b);
    for (std::size_t i : {21, 22, 23, 35, 105, 106, 107, 116, 117, 118, 119, 209, 210, 211, 212, 213, 214, 215,
                          244, 245, 246, 247})
        EXPECT_EQ(b[i], 0) << "byte " << i;
    // Bytes after each text are zero as well.
    for (std::size_t i = 5; i < 21; ++i)
        EXPECT_EQ(b[i], 0) << "byte " << i;
}

TEST(mKIVPortRecord, NameIsCutToTwentyBytes)
{
    struct Case {
        std::string name;
        std::string want;
    };
    // A 25-character name is cut to its first 20 characters, and an embedded zero ends the name at
    // "CO". Byte 20 must be zero in every case, even when the name fills all 20 bytes.
    const Case cases[] = {
        {"COM1", "COM1"},
        {std::string(20, 'n'), std::string(20, 'n')},
        {"ABCDEFGHIJKLMNOPQRSTUVWXY", "ABCDEFGHIJKLMNOPQRST"},
        {"", ""},
        {std::string("CO\0M9", 5), "CO"},
    };
    for (const auto& c : cases) {
        mKIVPortRecord r;
        r.SetName(c.name);
        EXPECT_EQ(r.name(), c.want) << c.name;
        EXPECT_EQ(mKIVPortRecord::FromBytes(r.ToBytes()).name(), c.want) << c.name;
        EXPECT_EQ(r.ToBytes()[20], 0) << c.name;
    }
}

TEST(mKIVPortRecord, ReceivedNameStopsAtZeroOrTwentyBytes)
{
    Bytes b = mKIVPortRecord().ToBytes();
    // All 24 bytes are non-zero, yet the received name stops after 20 and ignores bytes 20 to 23.
    for (std::size_t i = 0; i < 24; ++i) // no terminator in the name field
        b[i] = 'A' + static_cast<std::uint8_t>(i);
    EXPECT_EQ(mKIVPortRecord::FromBytes(b).name(), "ABCDEFGHIJKLMNOPQRST");

    b[4] = 0;
    EXPECT_EQ(mKIVPortRecord::FromBytes(b).name(), "ABCD");
}

// The record is also "sent as it lies in memory": on a little-endian machine
// the memory image of a record equals its wire form.
TEST(mKIVPortRecord, MemoryImageMatchesTheWireFormOnLittleEndian)
{
    // A big-endian build skips this test rather than failing it.
    if constexpr (std::endian::native != std::endian::little) {
        GTEST_SKIP() << "big-endian machine: memory image and wire form differ by design";
    } else {
        for (const mKIVPortRecord& r : {mKIVPortRecord(), FullRecord()}) {
            const Bytes wire = r.ToBytes();
            // Compares the object's own bytes with its wire form over wire.size() bytes. It passes
            // only if members lie at their wire offsets with zero padding. FullRecord's worker
            // matches because ToBytes writes it as held.
            EXPECT_EQ(std::memcmp(&r, wire.data(), wire.size()), 0) << r.name();
        }
    }
}

} // namespace
