// The line-control datagrams of the UDP port and the heartbeat datagram:
// the verdict on received bytes, and the client builders.
#include "UdpDatagram.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = UdpDatagram::Kind;

// Every command datagram starts with STX, a command byte and ETX; the heartbeat does not.
constexpr std::uint8_t STX = 0x02;
constexpr std::uint8_t ETX = 0x03;

// Narrows each int to a byte, so one list can mix characters with values such as 0xFF.
Bytes B(std::initializer_list<int> values)
{
    Bytes out;
    for (int v : values)
        out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// Appends text bytes; Cat({}, text) builds a payload from text alone.
Bytes Cat(Bytes a, const std::string& tail)
{
    a.insert(a.end(), tail.begin(), tail.end());
    return a;
}

// Lets failure messages show kind names; "?" covers values outside the listed kinds.
const char* Name(Kind kind)
{
    switch (kind) {
    case Kind::Dropped: return "Dropped";
    case Kind::WriteData: return "WriteData";
    case Kind::SetRts: return "SetRts";
    case Kind::SetDtr: return "SetDtr";
    case Kind::SetCtsFlow: return "SetCtsFlow";
    case Kind::SetBaud: return "SetBaud";
    case Kind::VersionQuery: return "VersionQuery";
    case Kind::Upgrade: return "Upgrade";
    }
    return "?";
}

// Fields a kind does not carry are left zero and not checked.
struct Accepted {
    const char* what;
    Bytes datagram;
    Kind kind;
    int comNumber;
    bool on;
    std::int32_t baud;
    Bytes payload;
};

TEST(UdpDatagram, AcceptsEveryCommandByItsLengthRule)
{
    // Write takes a port letter and any bytes after it. RTS, DTR and CTS flow take exactly a port
    // letter and one byte, where '0' is off and every other byte, zero included, is on. Baud takes
    // exactly one digit. The version query ignores trailing bytes, and upgrade keeps the rest as
    // its payload.
    const std::vector<Accepted> cases = {
        {"write ten bytes to COM2", Cat(B({STX, '$', ETX, 'B'}), "0123456789"), Kind::WriteData, 2, false, 0,
         Cat({}, "0123456789")},
        {"write nothing", B({STX, '$', ETX, 'B'}), Kind::WriteData, 2, false, 0, {}},
        {"write any byte values", B({STX, '$', ETX, 'A', 0x00, 0x02, 0x03, 0xFF}), Kind::WriteData, 1, false, 0,
         B({0x00, 0x02, 0x03, 0xFF})},
        {"RTS on", B({STX, '(', ETX, 'A', '1'}), Kind::SetRts, 1, true, 0, {}},
        {"RTS off", B({STX, '(', ETX, 'A', '0'}), Kind::SetRts, 1, false, 0, {}},
        {"RTS: any other byte is on", B({STX, '(', ETX, 'A', 'x'}), Kind::SetRts, 1, true, 0, {}},
        {"RTS: a zero byte is on", B({STX, '(', ETX, 'A', 0x00}), Kind::SetRts, 1, true, 0, {}},
        {"DTR on", B({STX, ')', ETX, 'C', '1'}), Kind::SetDtr, 3, true, 0, {}},
        {"DTR off", B({STX, ')', ETX, 'C', '0'}), Kind::SetDtr, 3, false, 0, {}},
        {"CTS flow on", B({STX, '*', ETX, 'Z', '7'}), Kind::SetCtsFlow, 26, true, 0, {}},
        {"CTS flow off", B({STX, '*', ETX, 'Z', '0'}), Kind::SetCtsFlow, 26, false, 0, {}},
        {"COM4 to 115200", B({STX, '2', ETX, 'D', '9'}), Kind::SetBaud, 4, false, 115200, {}},
        {"version query", B({STX, '<', ETX}), Kind::VersionQuery, 0, false, 0, {}},
        {"version query ignores what follows", B({STX, '<', ETX, 'A', 'x', 'y'}), Kind::VersionQuery, 0, false, 0,
         {}},
        {"upgrade", Cat(B({STX, '=', ETX}), "cipher"), Kind::Upgrade, 0, false, 0, Cat({}, "cipher")},
        {"upgrade without text", B({STX, '=', ETX}), Kind::Upgrade, 0, false, 0, {}},
    };
    for (const auto& c : cases) {
        const UdpDatagram d = UdpDatagram::Parse(c.datagram);
        EXPECT_STREQ(Name(d.kind), Name(c.kind)) << c.what;
        // The version query and upgrade carry no port, so their comNumber is not compared.
        if (c.kind != Kind::VersionQuery && c.kind != Kind::Upgrade) {
            EXPECT_EQ(d.comNumber, c.comNumber) << c.what;
        }
        if (c.kind == Kind::SetRts || c.kind == Kind::SetDtr || c.kind == Kind::SetCtsFlow) {
            EXPECT_EQ(d.on, c.on) << c.what;
        }
        if (c.kind == Kind::SetBaud) {
            EXPECT_EQ(d.baud, c.baud) << c.what;
        }
        // The payload is compared for every kind, so kinds without one must return it empty.
        EXPECT_EQ(Bytes(d.payload.begin(), d.payload.end()), c.payload) << c.what;
    }
}

TEST(UdpDatagram, DropsWhatMatchesNoCommandExactly)
{
    // A datagram is dropped when it is too short, when its framing bytes are wrong or swapped,
    // when its command is unknown, or when an argument byte is missing or extra.
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"empty", {}},
        {"one byte", B({STX})},
        {"two bytes", B({STX, '<'})},
        {"no STX", B({0x01, '<', ETX})},
        {"no ETX", B({STX, '<', 0x04})},
        {"STX and ETX swapped", B({ETX, '<', STX})},
        {"unknown command", B({STX, '!', ETX, 'A', '1'})},
        {"command letter of the heartbeat", B({STX, 0x07, ETX})},
        {"write without port letter", B({STX, '$', ETX})},
        {"RTS without argument", B({STX, '(', ETX, 'A'})},
        {"RTS with two argument bytes", B({STX, '(', ETX, 'A', '1', '1'})},
        {"DTR without port letter", B({STX, ')', ETX})},
        {"DTR with two argument bytes", B({STX, ')', ETX, 'A', '0', '0'})},
        {"CTS flow without argument", B({STX, '*', ETX, 'A'})},
        {"CTS flow with two argument bytes", B({STX, '*', ETX, 'A', '1', '0'})},
        {"baud without digit", B({STX, '2', ETX, 'D'})},
        {"baud with two digits", B({STX, '2', ETX, 'D', '9', '9'})},
        {"baud with a letter", B({STX, '2', ETX, 'D', 'x'})},
        {"no STX before a write", B({'$', ETX, 'A', 'B', 'C'})},
    };
    for (const auto& [what, datagram] : cases) {
        const UdpDatagram d = UdpDatagram::Parse(datagram);
        EXPECT_EQ(d.kind, Kind::Dropped) << what << " gave " << Name(d.kind);
        // A dropped datagram must not expose any payload either.
        EXPECT_TRUE(d.payload.empty()) << what;
    }
}

TEST(UdpDatagram, PortLetterMinus64IsTheComNumber)
{
    // Parse subtracts 64 from the letter byte without a range check: 'A' (65) gives 1, '0' (48)
    // gives -16, 0x00 gives -64, 0xFF gives 191.
    const std::vector<std::pair<int, int>> cases = {
        {'A', 1}, {'B', 2}, {'Z', 26}, {'[', 27}, {0x7F, 63}, {0x80, 64}, {0x40, 0}, {0xFF, 191}, {0x00, -64},
        {'0', -16},
    };
    for (const auto& [letter, number] : cases) {
        const UdpDatagram d = UdpDatagram::Parse(B({STX, '(', ETX, letter, '1'}));
        EXPECT_EQ(d.kind, Kind::SetRts) << "letter " << letter;
        EXPECT_EQ(d.comNumber, number) << "letter " << letter;
        // PortLetter adds the 64 back and must give the same byte.
        EXPECT_EQ(UdpDatagram::PortLetter(number), static_cast<std::uint8_t>(letter)) << "COM" << number;
    }
    // 192 would need byte value 256 and -65 would need -1, so neither has a letter.
    EXPECT_FALSE(UdpDatagram::PortLetter(192));
    EXPECT_FALSE(UdpDatagram::PortLetter(-65));
}

TEST(UdpDatagram, BaudDigitsFollowTheTableBothWays)
{
    const std::vector<std::pair<char, std::int32_t>> table = {
        {'0', 300},   {'1', 600},   {'2', 1200},  {'3', 2400},  {'4', 4800},
        {'5', 9600},  {'6', 19200}, {'7', 38400}, {'8', 57600}, {'9', 115200},
    };
    // Each digit must map to its rate and back.
    for (const auto& [digit, baud] : table) {
        const UdpDatagram d = UdpDatagram::Parse(B({STX, '2', ETX, 'A', digit}));
        EXPECT_EQ(d.kind, Kind::SetBaud) << digit;
        EXPECT_EQ(d.baud, baud) << digit;
        EXPECT_EQ(UdpDatagram::DigitOfBaud(baud), static_cast<std::uint8_t>(digit)) << baud;
    }
    // '/' and ':' sit just below and above '0'..'9'; they and the other bytes have no rate, and a
    // baud command with any of them is dropped.
    for (const int other : {int{'/'}, int{':'}, int{'x'}, int{' '}, 0x00, 0xFF, 0xB9}) {
        EXPECT_FALSE(UdpDatagram::BaudOfDigit(static_cast<std::uint8_t>(other))) << other;
        EXPECT_EQ(UdpDatagram::Parse(B({STX, '2', ETX, 'A', other})).kind, Kind::Dropped) << other;
    }
    // Rates not in the table, negatives included, have no digit.
    for (const std::int32_t rate : {0, 110, 14400, 230400, -9600})
        EXPECT_FALSE(UdpDatagram::DigitOfBaud(rate)) << rate;
}

TEST(UdpDatagram, BuildersMakeWhatTheParserAccepts)
{
    // The data holds zero, STX, ETX and 0xFF bytes; BuildWrite copies them unchanged after the
    // header, and Parse gives them back.
    const Bytes data = B({0x00, STX, ETX, 0xFF, 'x'});
    {
        const Bytes write = UdpDatagram::BuildWrite(2, data);
        EXPECT_EQ(write, Cat(B({STX, '$', ETX, 'B', 0x00, STX, ETX, 0xFF}), "x"));
        const UdpDatagram d = UdpDatagram::Parse(write);
        EXPECT_EQ(d.kind, Kind::WriteData);
        EXPECT_EQ(Bytes(d.payload.begin(), d.payload.end()), data);
    }
    // COM191 is the highest port; its letter is 0xFF.
    EXPECT_EQ(UdpDatagram::BuildWrite(191, {}), B({STX, '$', ETX, 0xFF}));

    // The three on/off builders share one signature, so a single loop checks them all.
    struct Switch {
        const char* what;
        Bytes (*build)(int, bool);
        Kind kind;
        char command;
    };
    const Switch switches[] = {
        {"RTS", &UdpDatagram::BuildRts, Kind::SetRts, '('},
        {"DTR", &UdpDatagram::BuildDtr, Kind::SetDtr, ')'},
        {"CTS flow", &UdpDatagram::BuildCtsFlow, Kind::SetCtsFlow, '*'},
    };
    for (const auto& s : switches) {
        for (const bool on : {false, true}) {
            // COM12 is written as 'L' (12 + 64 = 76).
            const Bytes datagram = s.build(12, on);
            EXPECT_EQ(datagram, B({STX, s.command, ETX, 'L', on ? '1' : '0'})) << s.what;
            const UdpDatagram d = UdpDatagram::Parse(datagram);
            EXPECT_EQ(d.kind, s.kind) << s.what;
            EXPECT_EQ(d.comNumber, 12) << s.what;
            EXPECT_EQ(d.on, on) << s.what;
        }
        // A port without a letter byte yields an empty vector, not a datagram.
        EXPECT_TRUE(s.build(192, true).empty()) << s.what;
        EXPECT_TRUE(s.build(-65, true).empty()) << s.what;
    }

    EXPECT_EQ(UdpDatagram::BuildBaud(4, 115200), B({STX, '2', ETX, 'D', '9'}));
    // Each builder returns empty when the rate has no digit or the port has no letter.
    EXPECT_TRUE(UdpDatagram::BuildBaud(4, 14400).empty());
    EXPECT_TRUE(UdpDatagram::BuildBaud(200, 9600).empty());
    EXPECT_TRUE(UdpDatagram::BuildWrite(200, data).empty());

    EXPECT_EQ(UdpDatagram::BuildVersionQuery(), B({STX, '<', ETX}));
    EXPECT_EQ(UdpDatagram::Parse(UdpDatagram::BuildVersionQuery()).kind, Kind::VersionQuery);

    const Bytes upgrade = UdpDatagram::BuildUpgrade(data);
    const UdpDatagram u = UdpDatagram::Parse(upgrade);
    EXPECT_EQ(u.kind, Kind::Upgrade);
    EXPECT_EQ(Bytes(u.payload.begin(), u.payload.end()), data);
}

TEST(UdpDatagram, VersionReplyIsTheTextAfterTheHeaderWithoutTerminator)
{
    // The reply is the header followed by the text, with no end byte. A bare header reads as empty
    // text; another command byte or a short header reads as no reply.
    const Bytes reply = UdpDatagram::BuildVersionReply("1.2.3.4");
    EXPECT_EQ(reply, Cat(B({STX, '<', ETX}), "1.2.3.4"));
    EXPECT_EQ(UdpDatagram::ParseVersionReply(reply), "1.2.3.4");
    EXPECT_EQ(UdpDatagram::ParseVersionReply(B({STX, '<', ETX})), "");
    EXPECT_FALSE(UdpDatagram::ParseVersionReply(Cat(B({STX, '=', ETX}), "1.2.3.4")));
    EXPECT_FALSE(UdpDatagram::ParseVersionReply(B({STX, '<'})));
}

TEST(UdpDatagram, HeartbeatCarriesTheLinkPortLittleEndian)
{
    // The port follows the 0x07 byte as four bytes, low byte first: 3002 is 0x0BBA, giving BA 0B
    // 00 00; -1 in two's complement gives four FF bytes.
    const std::vector<std::pair<std::int32_t, Bytes>> cases = {
        {3002, B({0x07, 0xBA, 0x0B, 0x00, 0x00})},
        {0, B({0x07, 0, 0, 0, 0})},
        {65535, B({0x07, 0xFF, 0xFF, 0x00, 0x00})},
        {0x12345678, B({0x07, 0x78, 0x56, 0x34, 0x12})},
        {-1, B({0x07, 0xFF, 0xFF, 0xFF, 0xFF})},
    };
    for (const auto& [port, bytes] : cases) {
        EXPECT_EQ(UdpDatagram::BuildHeartbeat(port), bytes) << port;
        EXPECT_EQ(UdpDatagram::ParseHeartbeat(bytes), port) << port;
    }
    // Parsing needs exactly five bytes and 0x07 first; four or six bytes, or another first byte,
    // give no port.
    EXPECT_FALSE(UdpDatagram::ParseHeartbeat(B({0x07, 0xBA, 0x0B, 0x00})));
    EXPECT_FALSE(UdpDatagram::ParseHeartbeat(B({0x07, 0xBA, 0x0B, 0x00, 0x00, 0x00})));
    EXPECT_FALSE(UdpDatagram::ParseHeartbeat(B({0x08, 0xBA, 0x0B, 0x00, 0x00})));
}

} // namespace
