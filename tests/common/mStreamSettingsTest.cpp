/*
 * Checks the stream settings record: a host of at most 40 bytes, port, rxLen, the reals timeout,
 * connect and delay, an idText of at most 80 bytes, and three switches. Format writes ten
 * comma-separated fields, with reals at six, two and six decimals, switches as ON or OFF, and
 * idText escaped. Parse reads that text back, and Store and Load use a fixed little-endian byte
 * layout. Tests cover cutting of texts, escaping, rounding against printf, round trips,
 * whole-value Equals and Differs, and independence from comma-decimal locales.
 */
#include "mStreamSettings.h"

#include "CommaLocale.h"
#include "PrintableBytes.h"

#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

namespace {

using Bytes = std::array<std::uint8_t, mStreamSettings::kWireSize>;
using namespace std::string_literals;

// Field by field, so that a failure names the field and does not rely on Equals.
void ExpectFields(const mStreamSettings& got, const mStreamSettings& want, const std::string& what)
{
    EXPECT_EQ(got.host(), want.host()) << what;
    EXPECT_EQ(got.port(), want.port()) << what;
    EXPECT_EQ(got.rxLen(), want.rxLen()) << what;
    EXPECT_EQ(got.timeout(), want.timeout()) << what;
    EXPECT_EQ(Printable(got.idText()), Printable(want.idText())) << what;
    EXPECT_EQ(got.connect(), want.connect()) << what;
    EXPECT_EQ(got.delay(), want.delay()) << what;
    EXPECT_EQ(got.keepAlive(), want.keepAlive()) << what;
    EXPECT_EQ(got.encrypted(), want.encrypted()) << what;
    EXPECT_EQ(got.autoConnect(), want.autoConnect()) << what;
}

// Constructor order: host, port, rxLen, timeout, idText, connect, delay, keepAlive, encrypted,
// autoConnect. The idText starts with byte 2, which Format writes as the escape \02 seen in
// kPrinterText.
const mStreamSettings kPrinter("printer1", 3001, 2048, 0.05, "\x02" "AB", 30, 0, 1, 0, 0);
// Connect is written with two decimals (30.00), while timeout and delay get six.
const char* const kPrinterText = "printer1,3001,2048,0.050000,\\02AB,30.00,0.000000,ON,OFF,OFF";

TEST(mStreamSettings, DefaultsAndTheirText)
{
    const mStreamSettings s;
    // Defaults: empty texts, port 3001, rxLen 2048, timeout 0.05, connect 30, delay 0, and every
    // switch off.
    ExpectFields(s, mStreamSettings("", 3001, 2048, 0.05, "", 30.0, 0.0, 0, 0, 0), "default");
    EXPECT_EQ(s.Format(), ",3001,2048,0.050000,,30.00,0.000000,OFF,OFF,OFF");
}

TEST(mStreamSettings, ConstructionCutsTexts)
{
    const std::string host50(50, 'h');
    const std::string id100(100, 'i');
    // A 50-byte host and a 100-byte idText exceed the limits of 40 and 80, so the constructor cuts
    // them to those lengths.
    const mStreamSettings s(host50, 1, 2, 3, id100, 4, 5, 0, 0, 0);
    EXPECT_EQ(s.host(), std::string(40, 'h'));
    EXPECT_EQ(s.idText(), std::string(80, 'i'));
    // A zero byte ends a text.
    const mStreamSettings z("ab\0cd"s, 1, 2, 3, "x\0y"s, 4, 5, 0, 0, 0);
    EXPECT_EQ(z.host(), "ab");
    EXPECT_EQ(z.idText(), "x");
}

TEST(mStreamSettings, FormatWritesTheTenFields)
{
    struct Case {
        const char* what;
        mStreamSettings record;
        std::string text;
    };
    // Cases: 12.346 is written as 12.35; any non-zero switch, including -1, is ON; a backslash is
    // doubled; a comma in idText becomes \44 (its decimal code), so it cannot split the field; and
    // a host of exactly 40 bytes is written whole.
    const Case cases[] = {
        {"printer", kPrinter, kPrinterText},
        {"connect rounded to two decimals", {"h", 1, 2, 0.05, "", 12.346, 0, 0, 0, 0},
         "h,1,2,0.050000,,12.35,0.000000,OFF,OFF,OFF"},
        {"switches: any non-zero value is ON", {"h", 1, 2, 0, "", 0, 0, 5, -1, 1},
         "h,1,2,0.000000,,0.00,0.000000,ON,ON,ON"},
        {"backslash doubled", {"h", 1, 2, 0, "a\\b", 0, 0, 0, 0, 0},
         "h,1,2,0.000000,a\\\\b,0.00,0.000000,OFF,OFF,OFF"},
        {"comma in idText escaped", {"h", 1, 2, 0, "a,b", 0, 0, 0, 0, 0},
         "h,1,2,0.000000,a\\44b,0.00,0.000000,OFF,OFF,OFF"},
        {"negative numbers", {"10.0.0.5", -1, -2048, -0.5, "", -1.25, -0.000001, 0, 0, 0},
         "10.0.0.5,-1,-2048,-0.500000,,-1.25,-0.000001,OFF,OFF,OFF"},
        {"40-byte host", {std::string(40, 'x'), 3001, 2048, 0.05, "", 30, 0, 0, 0, 0},
         std::string(40, 'x') + ",3001,2048,0.050000,,30.00,0.000000,OFF,OFF,OFF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.record.Format(), c.text) << c.what;
}

// The reals follow "%.6f" and "%.2f" exactly (the C library's rounding of the
// stored binary value), checked against printf in the C locale.
TEST(mStreamSettings, RealsAreRoundedAsPrintfInTheCLocale)
{
    // printf is the reference, so LC_NUMERIC must still be "C" here. Otherwise printf itself would
    // write a decimal comma.
    ASSERT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    // Values include decimals whose stored binary value lies just off a rounding edge (2.675,
    // 0.015), exact binary halves (0.125, 0.375), values too small for six decimals, negative
    // zero, the subnormal 4.9e-324 and the largest double.
    const double values[] = {0.05,   12.346, 2.675,  0.125, 0.375,  0.005,  1e-7,   5e-7,
                             5.5e-7, -0.0,   -1.5,   30.0,  1e20,   123456789.123456789,
                             -2.5e-6, 1.7976931348623157e308, 4.9e-324, 0.015};
    for (const double v : values) {
        // "%.6f" of the largest double needs 309 integer digits plus sign, point and six decimals,
        // so 400 bytes are enough.
        char six[400];
        char two[400];
        std::snprintf(six, sizeof six, "%.6f", v);
        std::snprintf(two, sizeof two, "%.2f", v);
        // The same value goes into timeout, connect and delay, so one record checks both
        // precisions.
        const mStreamSettings s("", 0, 0, v, "", v, v, 0, 0, 0);
        const std::string want = ",0,0,"s + six + ",," + two + "," + six + ",OFF,OFF,OFF";
        EXPECT_EQ(s.Format(), want) << "value " << six;
    }
}

TEST(mStreamSettings, ParseOverwritesEveryFieldFromTheText)
{
    struct Case {
        const char* what;
        std::string text;
        mStreamSettings want;
    };
    // Fields missing from the text become zero, not constructor defaults: "host1,4000" leaves
    // rxLen 2048 as 0. Only the exact text ON turns a switch on. Integers stop at the first
    // non-digit (" 4000x" gives 4000, "1e3" gives 1), while reals accept an exponent ("-1.5e1"
    // gives -15) and "abc" gives 0. An escaped zero ends idText, and an escape cut short by the
    // field's end is dropped.
    const Case cases[] = {
        {"printer", kPrinterText, kPrinter},
        {"short text leaves zeros, not defaults", "host1,4000", {"host1", 4000, 0, 0, "", 0, 0, 0, 0, 0}},
        {"empty text", "", {"", 0, 0, 0, "", 0, 0, 0, 0, 0}},
        {"eleventh and later fields ignored", "h,1,2,3,id,4,5,ON,ON,ON,OFF,x",
         {"h", 1, 2, 3, "id", 4, 5, 1, 1, 1}},
        {"switches need exactly ON", "h,1,2,3,id,4,5,on,On, ON", {"h", 1, 2, 3, "id", 4, 5, 0, 0, 0}},
        {"tenth field ends at a comma", "h,1,2,3,id,4,5,OFF,OFF,ON,", {"h", 1, 2, 3, "id", 4, 5, 0, 0, 1}},
        {"host cut to 40", std::string(50, 'h') + ",7", {std::string(40, 'h'), 7, 0, 0, "", 0, 0, 0, 0, 0}},
        {"lenient numbers", "h, 4000x,1e3,2.5s,,-1.5e1,abc,ON",
         {"h", 4000, 1, 2.5, "", -15, 0, 1, 0, 0}},
        {"doubled backslash", "h,1,2,3,a\\\\b", {"h", 1, 2, 3, "a\\b", 0, 0, 0, 0, 0}},
        {"escaped comma", "h,1,2,3,a\\44b,4", {"h", 1, 2, 3, "a,b", 4, 0, 0, 0, 0}},
        {"escaped zero ends the text", "h,1,2,3,ab\\00cd,4", {"h", 1, 2, 3, "ab", 4, 0, 0, 0, 0}},
        {"escape cut short by the field's end", "h,1,2,3,abc\\0,4", {"h", 1, 2, 3, "abc", 4, 0, 0, 0, 0}},
        {"idText cut to 80 after unescaping", "h,1,2,3," + std::string(85, 'i'),
         {"h", 1, 2, 3, std::string(80, 'i'), 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases)
        ExpectFields(mStreamSettings::Parse(c.text), c.want, c.what);

    // 90 escapes unescape to 90 bytes, of which 80 are kept.
    std::string escaped;
    for (int i = 0; i < 90; ++i)
        escaped += "\\01";
    // The cut applies to unescaped bytes: 270 text bytes become 90 bytes, of which 80 remain.
    EXPECT_EQ(mStreamSettings::Parse("h,1,2,3," + escaped).idText(), std::string(80, '\x01'));
}

TEST(mStreamSettings, FormatThenParseGivesAnEqualRecord)
{
    // idText may hold every byte but 0; walk them all, 80 at a time.
    std::string all;
    // Byte 0 is left out because a zero ends a text. The 255 bytes split into slices of
    // kIdTextMax, giving four records of 80, 80, 80 and 15 bytes.
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    for (std::size_t from = 0; from < all.size(); from += mStreamSettings::kIdTextMax) {
        const std::string id = all.substr(from, mStreamSettings::kIdTextMax);
        // The reals print with enough decimals to parse back to the same doubles, so ExpectFields
        // and Equals can demand exact equality.
        const mStreamSettings s("dest.example", 65535, 1, 0.25, id, 12.5, 0.001, 1, 1, 0);
        const mStreamSettings back = mStreamSettings::Parse(s.Format());
        ExpectFields(back, s, "idText from byte " + std::to_string(from + 1));
        EXPECT_TRUE(back.Equals(s));
    }
    ExpectFields(mStreamSettings::Parse(kPrinter.Format()), kPrinter, "printer");
    EXPECT_TRUE(mStreamSettings::Parse(mStreamSettings().Format()).Equals(mStreamSettings()));
}

TEST(mStreamSettings, UnroundedConnectDiffersAfterStoreAndReload)
{
    const mStreamSettings s("h", 3001, 2048, 0.05, "", 12.346, 0, 0, 0, 0);
    const mStreamSettings back = mStreamSettings::Parse(s.Format());
    // 12.346 is written as 12.35, so the reloaded record holds 12.35 and Differs from the
    // original.
    EXPECT_EQ(back.connect(), 12.35);
    EXPECT_TRUE(back.Differs(s));
    // Once rounded, the text is stable.
    EXPECT_EQ(mStreamSettings::Parse(back.Format()).Format(), back.Format());
}

TEST(mStreamSettings, EqualsComparesTextsValuesAndSwitches)
{
    const mStreamSettings base("host", 3001, 2048, 0.05, "id", 30, 0.01, 1, 0, 1);
    struct Case {
        const char* field;
        mStreamSettings other;
    };
    // Each case differs from base in one field. "host length" shows that a prefix is not equal.
    // The timeout case differs by 1e-10, so reals are compared exactly. keepAlive 2 against 1
    // shows switches are compared as whole ints.
    const Case cases[] = {
        {"host", {"hosT", 3001, 2048, 0.05, "id", 30, 0.01, 1, 0, 1}},
        {"host length", {"hos", 3001, 2048, 0.05, "id", 30, 0.01, 1, 0, 1}},
        {"port", {"host", 3002, 2048, 0.05, "id", 30, 0.01, 1, 0, 1}},
        {"rxLen", {"host", 3001, 2047, 0.05, "id", 30, 0.01, 1, 0, 1}},
        {"timeout", {"host", 3001, 2048, 0.0500000001, "id", 30, 0.01, 1, 0, 1}},
        {"idText", {"host", 3001, 2048, 0.05, "ie", 30, 0.01, 1, 0, 1}},
        {"connect", {"host", 3001, 2048, 0.05, "id", 30.01, 0.01, 1, 0, 1}},
        {"delay", {"host", 3001, 2048, 0.05, "id", 30, 0.02, 1, 0, 1}},
        {"keepAlive", {"host", 3001, 2048, 0.05, "id", 30, 0.01, 0, 0, 1}},
        {"keepAlive whole value", {"host", 3001, 2048, 0.05, "id", 30, 0.01, 2, 0, 1}},
        {"encrypted", {"host", 3001, 2048, 0.05, "id", 30, 0.01, 1, 1, 1}},
        {"autoConnect", {"host", 3001, 2048, 0.05, "id", 30, 0.01, 1, 0, 0}},
    };
    // "host\0junk" is cut at the zero to "host", so it equals base.
    const mStreamSettings same("host\0junk"s, 3001, 2048, 0.05, "id", 30, 0.01, 1, 0, 1);
    EXPECT_TRUE(base.Equals(same));
    EXPECT_FALSE(base.Differs(same));
    for (const auto& c : cases) {
        EXPECT_FALSE(base.Equals(c.other)) << c.field;
        EXPECT_TRUE(base.Differs(c.other)) << c.field;
        EXPECT_FALSE(c.other.Equals(base)) << c.field;
    }
}

TEST(mStreamSettings, EscapeText)
{
    // Control bytes become a backslash and two decimal digits.
    for (int b = 0; b < 0x20; ++b) {
        char want[8];
        // The digits are decimal, from "%02d": byte 27 gives \27 and byte 10 gives \10.
        std::snprintf(want, sizeof want, "\\%02d", b);
        EXPECT_EQ(mStreamSettings::EscapeText(std::string(1, static_cast<char>(b))), want) << "byte " << b;
    }
    EXPECT_EQ(mStreamSettings::EscapeText("\\"), "\\\\");
    EXPECT_EQ(mStreamSettings::EscapeText(","), "\\44");
    // Everything else, 0x7F to 0xFF included, is copied.
    for (int b = 0x20; b < 0x100; ++b) {
        if (b == '\\' || b == ',')
            continue;
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(mStreamSettings::EscapeText(one), one) << "byte " << b;
    }
    // Traced: byte 2 gives \02, ESC (27) gives \27, a backslash gives a doubled backslash, 0xFF is
    // copied, CR gives \13 and LF gives \10.
    EXPECT_EQ(mStreamSettings::EscapeText("\x02" "AB\x1B\\x\xFF\r\n"), "\\02AB\\27\\\\x\xFF\\13\\10");
    EXPECT_EQ(mStreamSettings::EscapeText(""), "");
}

TEST(mStreamSettings, UnescapeText)
{
    struct Case {
        const char* what;
        std::string text;
        std::string want;
    };
    // The expected bytes fit (first - '0') * 10 + (second - '0') modulo 256, for any two bytes
    // after a backslash. For "\\99" that is 99, 'c'. For "\\ab" it is 49 * 10 + 50 = 540, and 540
    // - 512 = 28 = 0x1C. For "\\5x" it is 50 + 72 = 122, 'z'. For two 0xFF bytes it is 207 * 10 +
    // 207 = 2277, and 2277 - 2048 = 229 = 0xE5.
    const Case cases[] = {
        {"plain", "abc", "abc"},
        {"empty", "", ""},
        {"two digits", "\\05", "\x05"},
        {"ESC", "x\\27y", "x\x1By"},
        {"zero byte", "a\\00b", "a\0b"s},
        {"doubled backslash", "a\\\\b", "a\\b"},
        {"doubled backslash before digits", "\\\\05", "\\05"},
        {"beyond 31", "\\99", "c"},
        {"comma", "\\44", ","},
        {"letters taken modulo 256", "\\ab", "\x1C"},
        {"high bytes taken modulo 256", "\\\xFF\xFF", "\xE5"},
        {"any two bytes after a backslash", "\\5x", "z"},
        {"high bytes copied", "\x7F\x80\xFF", "\x7F\x80\xFF"},
        {"cut short: lone backslash", "ab\\", "ab"},
        {"cut short: backslash and one byte", "ab\\1", "ab"},
        {"cut short: only a backslash", "\\", ""},
        {"not cut: doubled backslash last", "ab\\\\", "ab\\"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Printable(mStreamSettings::UnescapeText(c.text)), Printable(c.want)) << c.what;

    std::string every;
    for (int b = 0; b < 0x100; ++b)
        every += static_cast<char>(b);
    // Escaping every byte from 0 to 255 and unescaping gives back all 256 bytes, zero included.
    // UnescapeText does not cut at a zero, which idText does.
    EXPECT_EQ(mStreamSettings::UnescapeText(mStreamSettings::EscapeText(every)), every);
}

TEST(mStreamSettings, StoreWritesEveryFieldLittleEndianAtItsOffset)
{
    // rxLen -2 and autoConnect -1 check the sign bytes, and encrypted 0x0A0B0C0D checks byte
    // order. The reals are 8-byte doubles stored low byte first.
    const mStreamSettings s("printer1", 0x01020304, -2, 0.05, "\x02" "AB", 30.0, 1.5, 1, 0x0A0B0C0D, -1);
    Bytes bytes;
    bytes.fill(0xAA);
    s.Store(bytes);

    // want starts zeroed, so every byte not put below must be written as zero. That includes
    // padding and the unused rest of both text fields.
    Bytes want{};
    const std::string host = "printer1";
    for (std::size_t i = 0; i < host.size(); ++i)
        want[i] = static_cast<std::uint8_t>(host[i]);
    const std::uint8_t port[] = {0x04, 0x03, 0x02, 0x01};
    const std::uint8_t rxLen[] = {0xFE, 0xFF, 0xFF, 0xFF};
    const std::uint8_t timeout[] = {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xA9, 0x3F}; // 0.05
    const std::uint8_t id[] = {0x02, 'A', 'B'};
    const std::uint8_t connect[] = {0, 0, 0, 0, 0, 0, 0x3E, 0x40}; // 30.0
    const std::uint8_t delay[] = {0, 0, 0, 0, 0, 0, 0xF8, 0x3F};   // 1.5
    const std::uint8_t keepAlive[] = {1, 0, 0, 0};
    const std::uint8_t encrypted[] = {0x0D, 0x0C, 0x0B, 0x0A};
    const std::uint8_t autoConnect[] = {0xFF, 0xFF, 0xFF, 0xFF};
    auto put = [&want](std::size_t at, const auto& field) {
        for (std::size_t i = 0; i < std::size(field); ++i)
            want[at + i] = field[i];
    };
    // Layout: host at 0 to 40 including its terminator, port 44, rxLen 48, timeout at 56, the next
    // multiple of 8, idText at 64 to 144, connect 152, delay 160, and the switches at 168, 172 and
    // 176.
    put(44, port);
    put(48, rxLen);
    put(56, timeout);
    put(64, id);
    put(152, connect);
    put(160, delay);
    put(168, keepAlive);
    put(172, encrypted);
    put(176, autoConnect);
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(bytes[i], want[i]) << "byte " << i;

    ExpectFields(mStreamSettings::Load(bytes), s, "round trip");
}

TEST(mStreamSettings, LoadIgnoresPaddingAndBytesAfterTheTexts)
{
    const mStreamSettings s("host", 3001, 2048, 0.05, "id", 30, 0, 1, 0, 0);
    Bytes clean{};
    s.Store(clean);

    Bytes dirty = clean;
    // These are the gaps between and after fields: 41 to 43, 52 to 55, 145 to 151 and 180 to 183.
    // Load must ignore them, and Store must write them as zero.
    for (std::size_t i : {41, 42, 43, 52, 53, 54, 55, 145, 146, 147, 148, 149, 150, 151, 180, 181, 182, 183})
        dirty[i] = 0xA5;
    // Bytes after a terminator inside a text field are not part of the text and are stored back as
    // zero.
    dirty[10] = 'x'; // after the host's terminator
    dirty[100] = 'y'; // after the idText's terminator
    const mStreamSettings loaded = mStreamSettings::Load(dirty);
    ExpectFields(loaded, s, "dirty padding");
    Bytes again;
    again.fill(0xAA);
    loaded.Store(again);
    EXPECT_EQ(again, clean);
}

TEST(mStreamSettings, LoadReadsUnterminatedTextsUpToTheirLimit)
{
    Bytes bytes{};
    mStreamSettings().Store(bytes);
    // 41 bytes fill the host field with no terminator, and 81 bytes from 64 to 144 fill the idText
    // field. Load still stops at 40 and 80, and reads port from its own offset.
    for (std::size_t i = 0; i < 41; ++i)
        bytes[i] = 'h';
    for (std::size_t i = 64; i < 145; ++i)
        bytes[i] = 'i';
    const mStreamSettings loaded = mStreamSettings::Load(bytes);
    EXPECT_EQ(loaded.host(), std::string(40, 'h'));
    EXPECT_EQ(loaded.idText(), std::string(80, 'i'));
    EXPECT_EQ(loaded.port(), 3001);
}

TEST(mStreamSettings, TextFormDoesNotFollowTheCppGlobalLocale)
{
    const ScopedCommaCppLocale comma;
    std::ostringstream probe; // the locale really is in effect for streams
    probe << 0.05 << ' ' << 3001;
    // Under the comma locale a stream writes 0.05 as "0,05" and groups 3001 as "3.001". The
    // assertion confirms that the locale is active.
    ASSERT_EQ(probe.str(), "0,05 3.001");
    EXPECT_EQ(kPrinter.Format(), kPrinterText);
    ExpectFields(mStreamSettings::Parse(kPrinterText), kPrinter, "parse under a comma locale");
}

TEST(mStreamSettings, TextFormDoesNotFollowTheCLocale)
{
    const ScopedCommaCLocale comma;
    if (!comma.active())
        GTEST_SKIP() << comma.reason();
    EXPECT_EQ(kPrinter.Format(), kPrinterText);
    // Every real field here would print differently with a decimal comma: 1234.5, 12.346 rounded
    // to 12.35, and 0.000123.
    const mStreamSettings odd("h", 1, 2, 1234.5, "", 12.346, 0.000123, 0, 0, 0);
    EXPECT_EQ(odd.Format(), "h,1,2,1234.500000,,12.35,0.000123,OFF,OFF,OFF");
    ExpectFields(mStreamSettings::Parse(kPrinterText), kPrinter, "parse under a comma locale");
}

} // namespace
