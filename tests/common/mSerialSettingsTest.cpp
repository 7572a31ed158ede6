/*
 * Checks the serial settings record: its defaults, the lenient comma-separated Parse, the
 * eight-field Format and its round trip, and whole-value Equals and Differs. It also checks the
 * little-endian layout written by Store and read by Load, and that neither text form follows a
 * comma-decimal locale. ExpectFields compares through the getters so a failure names the field.
 */
#include "mSerialSettings.h"

#include "CommaLocale.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

namespace {

using Bytes = std::array<std::uint8_t, mSerialSettings::kWireSize>;

// Field by field, so that a failure names the field and does not rely on Equals.
void ExpectFields(const mSerialSettings& got, const mSerialSettings& want, const std::string& what)
{
    EXPECT_EQ(got.baud(), want.baud()) << what;
    EXPECT_EQ(got.dataBits(), want.dataBits()) << what;
    EXPECT_EQ(got.parity(), want.parity()) << what;
    EXPECT_EQ(got.stopBits(), want.stopBits()) << what;
    EXPECT_EQ(got.rts(), want.rts()) << what;
    EXPECT_EQ(got.dtr(), want.dtr()) << what;
    EXPECT_EQ(got.ctsFlow(), want.ctsFlow()) << what;
    EXPECT_EQ(got.dsrFlow(), want.dsrFlow()) << what;
}

TEST(mSerialSettings, DefaultsAreNineSixHundredEightNoneOne)
{
    const mSerialSettings s;
    // Constructor order: baud, data bits, parity, stop bits, then the rts, dtr, cts and dsr flags.
    ExpectFields(s, mSerialSettings(9600, 8, 'N', 1, 0, 0, 0, 0), "default");
    EXPECT_EQ(s.Format(), "9600,8,N,1,0,0,0,0");
}

TEST(mSerialSettings, ParseTakesSuppliedFieldsOverDefaults)
{
    struct Case {
        const char* text;
        mSerialSettings want;
    };
    // A baud too large for int32, as in "99999999999", comes out as this maximum.
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    // Fields past the end of the text keep their defaults, but a field that is present is parsed.
    // So an empty number gives 0: baud in "" and ",7", stop bits in "-5,abc,N,". An empty parity
    // field still gives 'N'. For the 8-bit fields, 264 = 256 + 8 gives 8, 257 gives 1, -1 gives
    // 255 and -2 gives 254.
    const Case cases[] = {
        {"19200,7,E,2,1,0,1,0", {19200, 7, 'E', 2, 1, 0, 1, 0}},
        {"9600", {9600, 8, 'N', 1, 0, 0, 0, 0}},
        {"9600,8,,1", {9600, 8, 'N', 1, 0, 0, 0, 0}},
        {",7", {0, 7, 'N', 1, 0, 0, 0, 0}},
        {"", {0, 8, 'N', 1, 0, 0, 0, 0}},
        {"4800,8,N,1,1", {4800, 8, 'N', 1, 1, 0, 0, 0}},
        {"9600,8,N,1,Y,1,1,1", {9600, 8, 'N', 1, 0, 1, 1, 1}},
        // Only the exact text "1" switches an option on.
        {"9600,8,N,1,true,01,1 , 1", {9600, 8, 'N', 1, 0, 0, 0, 0}},
        // Fields after the eighth are ignored.
        {"9600,8,N,1,1,1,1,1,0,junk", {9600, 8, 'N', 1, 1, 1, 1, 1}},
        // Lenient numbers: blanks, sign, digits up to the first other byte.
        {"  115200baud,+7,Odd,2x", {115200, 7, 'O', 2, 0, 0, 0, 0}},
        {"-5,abc,N,", {-5, 0, 'N', 0, 0, 0, 0, 0}},
        {"99999999999", {kMax, 8, 'N', 1, 0, 0, 0, 0}},
        // Data and stop bits keep their low 8 bits.
        {"9600,264,N,257", {9600, 8, 'N', 1, 0, 0, 0, 0}},
        {"9600,-1,N,-2", {9600, 255, 'N', 254, 0, 0, 0, 0}},
        // Any parity letter is kept as it is.
        {"9600,8,Mark,1", {9600, 8, 'M', 1, 0, 0, 0, 0}},
    };
    for (const auto& c : cases)
        ExpectFields(mSerialSettings::Parse(c.text), c.want, std::string("text \"") + c.text + "\"");
}

TEST(mSerialSettings, FormatWritesEightFieldsAndParsesBack)
{
    struct Case {
        mSerialSettings record;
        const char* text;
    };
    const Case cases[] = {
        {{19200, 7, 'E', 2, 1, 0, 1, 0}, "19200,7,E,2,1,0,1,0"},
        {{115200, 8, 'O', 1, 0, 1, 0, 1}, "115200,8,O,1,0,1,0,1"},
        {{-300, 255, 'X', 0, 0, 0, 0, 0}, "-300,255,X,0,0,0,0,0"},
        {{std::numeric_limits<std::int32_t>::min(), 5, 'N', 2, 1, 1, 1, 1},
         "-2147483648,5,N,2,1,1,1,1"},
    };
    // Format must match the text exactly, and Parse of it must give back every field. This
    // includes a negative baud, INT32_MIN and parity letters other than N, E and O.
    for (const auto& c : cases) {
        EXPECT_EQ(c.record.Format(), c.text);
        ExpectFields(mSerialSettings::Parse(c.record.Format()), c.record, c.text);
    }

    // Any non-zero flag is written as on; reading it back gives 1.
    const mSerialSettings odd(9600, 8, 'N', 1, 2, -1, 0x100, std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(odd.Format(), "9600,8,N,1,1,1,1,1");
    ExpectFields(mSerialSettings::Parse(odd.Format()), mSerialSettings(9600, 8, 'N', 1, 1, 1, 1, 1),
                 "non-zero flags");
}

TEST(mSerialSettings, EqualsComparesEveryFieldWhole)
{
    const mSerialSettings base(19200, 7, 'E', 2, 1, 0, 1, 0);
    struct Case {
        const char* field;
        mSerialSettings other;
    };
    // Each case differs from base in exactly one field. "rts whole value" (2 against 1) and
    // ctsFlow 3 against 1 show that Equals compares whole ints, not whether a flag is non-zero.
    const Case cases[] = {
        {"baud", {19201, 7, 'E', 2, 1, 0, 1, 0}},
        {"dataBits", {19200, 8, 'E', 2, 1, 0, 1, 0}},
        {"parity", {19200, 7, 'O', 2, 1, 0, 1, 0}},
        {"stopBits", {19200, 7, 'E', 1, 1, 0, 1, 0}},
        {"rts", {19200, 7, 'E', 2, 0, 0, 1, 0}},
        {"rts whole value", {19200, 7, 'E', 2, 2, 0, 1, 0}},
        {"dtr", {19200, 7, 'E', 2, 1, 1, 1, 0}},
        {"ctsFlow", {19200, 7, 'E', 2, 1, 0, 3, 0}},
        {"dsrFlow", {19200, 7, 'E', 2, 1, 0, 1, 1}},
    };
    EXPECT_TRUE(base.Equals(mSerialSettings(19200, 7, 'E', 2, 1, 0, 1, 0)));
    EXPECT_FALSE(base.Differs(mSerialSettings(19200, 7, 'E', 2, 1, 0, 1, 0)));
    for (const auto& c : cases) {
        EXPECT_FALSE(base.Equals(c.other)) << c.field;
        EXPECT_TRUE(base.Differs(c.other)) << c.field;
        // Checking both directions shows that Equals gives the same answer either way for these
        // cases.
        EXPECT_FALSE(c.other.Equals(base)) << c.field;
    }
}

TEST(mSerialSettings, StoreWritesEveryFieldLittleEndianAtItsOffset)
{
    // Distinct bytes in every field expose a misplaced or byte-swapped field. dtr -2 and dsrFlow
    // 0x7FFFFFFF check the sign byte at both extremes.
    const mSerialSettings s(0x01020304, 7, 'E', 2, 0x11121314, -2, 1, 0x7FFFFFFF);
    Bytes bytes;
    // Prefilling with 0xAA shows that Store writes the padding byte at offset 7 as zero instead of
    // leaving it alone.
    bytes.fill(0xAA);
    s.Store(bytes);
    const Bytes want = {0x04, 0x03, 0x02, 0x01, // baud
                        7,    'E',  2,    0,    // dataBits, parity, stopBits, padding
                        0x14, 0x13, 0x12, 0x11, // rts
                        0xFE, 0xFF, 0xFF, 0xFF, // dtr
                        0x01, 0x00, 0x00, 0x00, // ctsFlow
                        0xFF, 0xFF, 0xFF, 0x7F}; // dsrFlow
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(bytes[i], want[i]) << "byte " << i;

    ExpectFields(mSerialSettings::Load(bytes), s, "round trip");
}

TEST(mSerialSettings, LoadIgnoresThePaddingByte)
{
    const mSerialSettings s(4800, 8, 'O', 1, 1, 1, 0, 0);
    Bytes clean{};
    s.Store(clean);
    Bytes dirty = clean;
    // A non-zero padding byte must not reach any field. The later Store writes it back as zero,
    // matching the clean bytes.
    dirty[7] = 0x5A;
    const mSerialSettings loaded = mSerialSettings::Load(dirty);
    EXPECT_TRUE(loaded.Equals(s));
    Bytes again;
    again.fill(0xAA);
    loaded.Store(again);
    EXPECT_EQ(again, clean);
}

TEST(mSerialSettings, FormatDoesNotFollowTheCppGlobalLocale)
{
    const mSerialSettings s(115200, 8, 'N', 1, 1, 0, 0, 0);
    const ScopedCommaCppLocale comma;
    std::ostringstream probe; // the locale really is in effect for streams
    probe << 115200;
    // The assertion stops the test if the comma locale did not take effect, since the checks below
    // would then prove nothing.
    ASSERT_EQ(probe.str(), "115.200");
    EXPECT_EQ(s.Format(), "115200,8,N,1,1,0,0,0");
    ExpectFields(mSerialSettings::Parse("115200,8,N,1,1,0,0,0"), s, "parse under a comma locale");
}

TEST(mSerialSettings, FormatDoesNotFollowTheCLocale)
{
    const mSerialSettings s(115200, 8, 'N', 1, 1, 0, 0, 0);
    const ScopedCommaCLocale comma;
    // The helper may fail to install a comma C locale on this machine. The test is then skipped
    // with the helper's reason instead of passing vacuously.
    if (!comma.active())
        GTEST_SKIP() << comma.reason();
    EXPECT_EQ(s.Format(), "115200,8,N,1,1,0,0,0");
    ExpectFields(mSerialSettings::Parse("115200,8,N,1,1,0,0,0"), s, "parse under a comma locale");
}

} // namespace
