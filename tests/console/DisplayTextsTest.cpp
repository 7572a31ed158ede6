// The texts the console derives from a status reply: displayed IDs, version
// texts, row cells, column widths and the fitting of a cell into its column.
#include "DisplayedId.h"
#include "PortCells.h"
#include "TextFitting.h"
#include "VersionTexts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// One stored ID paired with the text DisplayedId is expected to give for it.
struct IdCase {
    std::string stored;
    std::string shown;
};

// Besides each wrapping form, the cases feed cut-short and degenerate input, and every one of
// those must come out empty rather than reading past the end.
TEST(DisplayedId, UndoesEachWrapping)
{
    // The split literal in the "\x05\x05" "AB|CD" case keeps the hex escape from swallowing the A
    // and B that follow it; the `s` suffix makes each one a std::string.
    const std::vector<IdCase> cases = {
        {"", ""},
        {"\x05\x09XY|E|3|%s"s, "XY"},          // ENQ form
        {"\x05\x02XY"s, "XY"},                   // ENQ form without the tail
        {"\x02#KIV#=XY||3|%s\x03"s, "XY"},       // STX form
        {"\x02#KIV#=A=B|x\x03"s, "A=B"},         // only the first '=' counts
        {"plain", "plai"},                       // no '=': all but the last byte
        {"x", ""},
        {"abc=", ""},                            // '=' is the last byte
        {"\x05"s, ""},                           // ENQ without a length byte
        {"\x05\x03"s, ""},
        {"\x05\x05" "AB|CD"s, "AB"},             // cut before the first '|'
        {"\x02#KIV#=|x|%s\x03"s, ""},
    };
    // The stored bytes are printed with each failure, so a wrong case can be picked out of the
    // list.
    for (const IdCase& c : cases)
        EXPECT_EQ(DisplayedId(c.stored), c.shown) << "stored: " << c.stored;
}

// Builds an OS record from its four numbers and its text, so each case below fits on one line.
OsVersionRecord Record(std::uint32_t platform, std::uint32_t major, std::uint32_t minor, std::uint32_t build,
                       const std::string& text)
{
    OsVersionRecord os;
    os.platformId = platform;
    os.major = major;
    os.minor = minor;
    os.build = build;
    os.SetText(text);
    return os;
}

// Platform 1 yields only 95 or 98 names, whatever the text. Platform 2 yields "NT 4.0" for major 4
// and otherwise "Windows major.minor text (Build n)". The Linux platform yields its text, or
// "Linux major.minor.build" when the text is empty.
TEST(VersionTexts, OperatingSystems)
{
    struct Case {
        OsVersionRecord os;
        std::string text;
    };
    // With an empty text the two spaces around it remain, hence the double space. The build
    // 0x12341DB1 keeps only 0x1DB1, which is 7601.
    const std::vector<Case> cases = {
        {Record(1, 4, 10, 1998, ""), "Windows 98"},
        {Record(1, 4, 0, 950, "B"), "Windows 95"},
        {Record(1, 5, 0, 0, ""), "Windows 98"},
        {Record(2, 5, 1, 2600, "Service Pack 3"), "Windows 5.1 Service Pack 3 (Build 2600)"},
        {Record(2, 4, 0, 1381, "Service Pack 6"), "Windows NT 4.0 Service Pack 6 (Build 1381)"},
        {Record(2, 6, 1, 0x12341DB1, ""), "Windows 6.1  (Build 7601)"}, // low 16 bits of the build
        {Record(kPlatformIdLinux, 6, 1, 0, "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64"),
         "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64"},
        {Record(kPlatformIdLinux, 6, 8, 3, ""), "Linux 6.8.3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OsVersionText(c.os), c.text);
}

// With the text field filled to its end and no terminator, the result holds exactly 128 S
// characters, so the reading stops at the field's size.
TEST(VersionTexts, ServiceTextIsReadUpToItsFieldOnly)
{
    OsVersionRecord os = Record(2, 5, 0, 2195, "");
    std::fill(std::begin(os.text), std::end(os.text), 'S'); // no terminator at all
    EXPECT_EQ(OsVersionText(os), "Windows 5.0 " + std::string(128, 'S') + " (Build 2195)");
    // Each 32-bit argument splits into its high and low 16-bit halves: 0x00010002 gives 1.2, and
    // 0x00030004 gives 3.4.
    EXPECT_EQ(ServiceVersionText(0x00010002, 0x00030004), "1.2.3.4");
    // Halves print unsigned: 0xFFFF0000 gives 65535.0, and 0x0000FFFF gives 0.65535.
    EXPECT_EQ(ServiceVersionText(0xFFFF0000, 0x0000FFFF), "65535.0.0.65535");
}

// Every port shares the same serial and stream settings; only the name, the enabled and open
// flags, the counters and the state vary. State 1 shows as DOWNLOADING.
mKIVPortRecord Port(const std::string& name, bool enabled, bool open, std::uint32_t received, std::uint32_t sent,
                    std::int32_t state = 1)
{
    mKIVPortRecord r;
    r.SetName(name);
    r.SetEnabled(enabled ? 1 : 0);
    r.SetSerial(mSerialSettings(19200, 7, 'E', 2, 0, 0, 0, 0));
    r.SetSerialStatus(mSerialStatus(open ? 1 : 0, received, sent));
    // These settings give the cells "plc.example : 4001", "L7" (the displayed form of the stored
    // ID), "2.50" and "0.125".
    r.SetStream(mStreamSettings("plc.example", 4001, 2048, 0.05, "\x05\x09" "L7|E|3|%s", 2.5, 0.125, 0, 1, 0));
    r.SetState(state);
    return r;
}

// Enabled is checked before open: a disabled port reads "Not Enabled" even with its serial status
// open. Without a previous record (nullptr), both activity cells of an open row stay empty.
TEST(PortCells, RowsByEnabledAndOpen)
{
    const PortCells::Row off = PortCells::Of(Port("COM1", false, true, 5, 5), nullptr);
    EXPECT_EQ(off, (PortCells::Row{"COM1", "Not Enabled", "", "", "", "", "", "", ""}));

    const PortCells::Row closed = PortCells::Of(Port("COM2", true, false, 5, 5), nullptr);
    EXPECT_EQ(closed, (PortCells::Row{"COM2", "Not Open", "", "", "", "", "", "", ""}));

    const PortCells::Row open = PortCells::Of(Port("COM3", true, true, 5, 5), nullptr);
    EXPECT_EQ(open, (PortCells::Row{"COM3", "DOWNLOADING", "", "", "plc.example : 4001", "19200, 7, E, 2", "L7",
                                    "2.50", "0.125"}));
}

// Cell 2 marks a rise in the sent counter and cell 3 a rise in the received counter. A counter
// that fell marks nothing. In the last case received rises from 0 to 0xFFFFFFFF, while sent
// falling from 0xFFFFFFFF to 0 counts as a drop.
TEST(PortCells, ActivityMarksCompareWithThePreviousRecord)
{
    struct Case {
        std::uint32_t receivedBefore, sentBefore, received, sent;
        const char* tx;
        const char* rx;
    };
    const std::vector<Case> cases = {
        {10, 10, 10, 10, "", ""},
        {10, 10, 11, 10, "", "X"},
        {10, 10, 10, 11, "X", ""},
        {10, 10, 12, 12, "X", "X"},
        {10, 10, 9, 9, "", ""},                      // counters restarted
        {0, 0xFFFFFFFF, 0xFFFFFFFF, 0, "", "X"},     // compared unsigned
    };
    for (const Case& c : cases) {
        const mKIVPortRecord before = Port("COM3", true, true, c.receivedBefore, c.sentBefore);
        const PortCells::Row row = PortCells::Of(Port("COM3", true, true, c.received, c.sent), &before);
        EXPECT_EQ(row[2], c.tx) << c.sentBefore << " -> " << c.sent;
        EXPECT_EQ(row[3], c.rx) << c.receivedBefore << " -> " << c.received;
    }
}

// Only 0 to 3 have names; any other number, negative ones too, is printed in decimal. Of uses the
// same rule for the state cell.
TEST(PortCells, StatesOutsideTheTableShowTheirNumber)
{
    EXPECT_EQ(PortCells::StateText(0), "IDLE");
    EXPECT_EQ(PortCells::StateText(2), "ATTEMPT CONNECT");
    EXPECT_EQ(PortCells::StateText(3), "NOT ENABLED");
    EXPECT_EQ(PortCells::StateText(4), "4");
    EXPECT_EQ(PortCells::StateText(-1), "-1");
    EXPECT_EQ(PortCells::Of(Port("COM1", true, true, 0, 0, 7), nullptr)[1], "7");
}

// The returned pointer points into the given vector at the first match, ports[1] rather than
// ports[2].
TEST(PortCells, PreviousRecordIsTheFirstOfTheSameName)
{
    const std::vector<mKIVPortRecord> ports = {Port("COM1", true, true, 1, 1), Port("COM2", true, true, 2, 2),
                                               Port("COM2", true, true, 3, 3)};
    EXPECT_EQ(PortCells::FindPrevious(ports, "COM2"), &ports[1]);
    EXPECT_EQ(PortCells::FindPrevious(ports, "com2"), nullptr); // names compare exactly
    EXPECT_EQ(PortCells::FindPrevious({}, "COM1"), nullptr);
}

// The first eight columns take 465 of 500, leaving 35, and the last gets 37. For 99 the first
// eight take 85, leaving 14, and the last gets 16. So the nine widths always add up to two more
// than the given width.
TEST(PortCells, ColumnWidthsTruncateEachFractionAndGiveTheRestToTheLast)
{
    // 0.08*500=40 0.15*500=75 0.05*500=25 25 0.21*500=105 75 75 0.09*500=45; rest 35 + 2
    EXPECT_EQ(PortCells::ColumnWidths(500), (std::array<int, 9>{40, 75, 25, 25, 105, 75, 75, 45, 37}));
    // 0.08*99=7.92 0.15*99=14.85 0.05*99=4.95 4.95 0.21*99=20.79 14.85 14.85 0.09*99=8.91
    EXPECT_EQ(PortCells::ColumnWidths(99), (std::array<int, 9>{7, 14, 4, 4, 20, 14, 14, 8, 16}));
}

// Every character 10 pixels wide, so the widths are easy to follow.
int TenPixelsEach(const QString& text)
{
    return 10 * static_cast<int>(text.size());
}

// Text is kept whole when its width is at most the column width less 8. Otherwise the longest
// fitting prefix loses one more character and gains "...". At width 9 only the dots remain, and
// widths of 8 or less return the text untouched.
TEST(TextFitting, ShortensToWhatFitsLessOneAndAddsDots)
{
    struct Case {
        const char* text;
        int width;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {"ABCDEFGHIJ", 200, "ABCDEFGHIJ"},   // fits: 100 <= 200 - 8
        {"ABCDEFGHIJ", 108, "ABCDEFGHIJ"},   // exactly w - 8
        {"ABCDEFGHIJ", 107, "ABCDEFGH..."},  // 9 chars fit (90 <= 99); one more goes
        {"ABCDEFGHIJ", 60, "ABCD..."},       // 5 fit (50 <= 52), one more goes
        {"ABCDEFGHIJ", 9, "..."},            // a = 5: nothing fits, nothing left to drop
        {"ABCDEFGHIJ", 8, "ABCDEFGHIJ"},     // a = 4: never shortened
        {"ABCDEFGHIJ", 0, "ABCDEFGHIJ"},
        {"", 20, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FitText(QString::fromLatin1(c.text), c.width, TenPixelsEach).toStdString(), c.shown)
            << c.text << " in " << c.width;
}

} // namespace
