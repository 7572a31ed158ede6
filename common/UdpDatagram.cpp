/*
 * Decodes and encodes the line-control and heartbeat datagrams byte by byte. Parse checks the
 * STX-command-ETX frame, then lets the command character choose the length rule and the fields;
 * any failure returns the default verdict, Dropped. The builders stack Header, PortHeader and
 * Switch. An empty vector from PortHeader means the COM number has no letter, and it passes
 * through each builder as that builder's failure result.
 */
#include "UdpDatagram.h"

#include "LittleEndian.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kHeaderSize = 3;   // STX, command, ETX
constexpr std::size_t kPortHeaderSize = 4; // and the port letter
constexpr std::size_t kSwitchSize = 5;   // and one argument byte

Bytes Header(char command)
{
    return {UdpDatagram::kStx, static_cast<std::uint8_t>(command), UdpDatagram::kEtx};
}

// STX command ETX letter, or empty when the number has no letter.
Bytes PortHeader(char command, int comNumber)
{
    const auto letter = UdpDatagram::PortLetter(comNumber);
    if (!letter)
        return {};
    Bytes out = Header(command);
    out.push_back(*letter);
    return out;
}

Bytes Switch(char command, int comNumber, bool on)
{
    Bytes out = PortHeader(command, comNumber);
    // An empty header means there is no port letter, so the argument is left off and the whole
    // datagram stays empty.
    if (!out.empty())
        out.push_back(on ? '1' : '0');
    return out;
}

UdpDatagram PortCommand(UdpDatagram::Kind kind, std::span<const std::uint8_t> b)
{
    UdpDatagram verdict;
    verdict.kind = kind;
    // Called only after a length check has shown that byte 3 exists; 'A' (65) gives COM1 and 0x00
    // gives -64.
    verdict.comNumber = int{b[3]} - UdpDatagram::kPortLetterBase;
    return verdict;
}

} // namespace

UdpDatagram UdpDatagram::Parse(std::span<const std::uint8_t> b)
{
    const std::size_t n = b.size();
    // Bytes 0 and 2 are checked here once for every command, so the cases below look only at the
    // command byte and the length.
    if (n < kHeaderSize || b[0] != kStx || b[2] != kEtx)
        return {};

    switch (static_cast<char>(b[1])) {
    case kWrite: {
        if (n < kPortHeaderSize)
            return {};
        UdpDatagram verdict = PortCommand(Kind::WriteData, b);
        // The payload is a view into b, not a copy; a datagram of exactly four bytes writes
        // nothing.
        verdict.payload = b.subspan(kPortHeaderSize);
        return verdict;
    }
    case kRts:
    case kDtr:
    case kCtsFlow: {
        if (n != kSwitchSize)
            return {};
        const Kind kind = b[1] == kRts ? Kind::SetRts : b[1] == kDtr ? Kind::SetDtr : Kind::SetCtsFlow;
        UdpDatagram verdict = PortCommand(kind, b);
        // Any byte other than '0' counts as on, so both '1' and 'x' switch it on.
        verdict.on = b[4] != '0';
        return verdict;
    }
    case kBaud: {
        if (n != kSwitchSize)
            return {};
        const auto baud = BaudOfDigit(b[4]);
        // A non-digit argument drops the whole datagram.
        if (!baud)
            return {};
        UdpDatagram verdict = PortCommand(Kind::SetBaud, b);
        verdict.baud = *baud;
        return verdict;
    }
    case kVersion: {
        // The version query has no port letter, and bytes after ETX are not read.
        UdpDatagram verdict;
        verdict.kind = Kind::VersionQuery;
        return verdict;
    }
    case kUpgrade: {
        UdpDatagram verdict;
        verdict.kind = Kind::Upgrade;
        verdict.payload = b.subspan(kHeaderSize);
        return verdict;
    }
    default:
        return {};
    }
}

std::optional<std::int32_t> UdpDatagram::BaudOfDigit(std::uint8_t digit)
{
    if (digit < '0' || digit > '9')
        return std::nullopt;
    // Digit '5' maps to kBaudDigits[5], which is 9600.
    return kBaudDigits[digit - '0'];
}

std::optional<std::uint8_t> UdpDatagram::DigitOfBaud(std::int32_t baud)
{
    for (std::size_t i = 0; i < std::size(kBaudDigits); ++i) {
        if (kBaudDigits[i] == baud)
            return static_cast<std::uint8_t>('0' + i);
    }
    return std::nullopt;
}

std::optional<std::uint8_t> UdpDatagram::PortLetter(int comNumber)
{
    // The letter is the COM number plus 64 and must fit in one byte: COM191 gives 0xFF, COM-64
    // gives 0x00, and COM192 has no letter.
    const int letter = comNumber + kPortLetterBase;
    if (letter < 0 || letter > 0xFF)
        return std::nullopt;
    return static_cast<std::uint8_t>(letter);
}

std::vector<std::uint8_t> UdpDatagram::BuildWrite(int comNumber, std::span<const std::uint8_t> data)
{
    Bytes out = PortHeader(kWrite, comNumber);
    if (!out.empty())
        out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::vector<std::uint8_t> UdpDatagram::BuildRts(int comNumber, bool on)
{
    return Switch(kRts, comNumber, on);
}

std::vector<std::uint8_t> UdpDatagram::BuildDtr(int comNumber, bool on)
{
    return Switch(kDtr, comNumber, on);
}

std::vector<std::uint8_t> UdpDatagram::BuildCtsFlow(int comNumber, bool on)
{
    return Switch(kCtsFlow, comNumber, on);
}

std::vector<std::uint8_t> UdpDatagram::BuildBaud(int comNumber, std::int32_t baud)
{
    // The rate is checked first, so an unknown rate returns empty before any header is built.
    const auto digit = DigitOfBaud(baud);
    if (!digit)
        return {};
    Bytes out = PortHeader(kBaud, comNumber);
    if (!out.empty())
        out.push_back(*digit);
    return out;
}

std::vector<std::uint8_t> UdpDatagram::BuildVersionQuery()
{
    return Header(kVersion);
}

std::vector<std::uint8_t> UdpDatagram::BuildUpgrade(std::span<const std::uint8_t> cipherText)
{
    Bytes out = Header(kUpgrade);
    out.insert(out.end(), cipherText.begin(), cipherText.end());
    return out;
}

std::vector<std::uint8_t> UdpDatagram::BuildVersionReply(std::string_view versionText)
{
    // Uses the same header as a version query, so a reply differs from a query only in the text
    // after ETX.
    Bytes out = Header(kVersion);
    out.insert(out.end(), versionText.begin(), versionText.end());
    return out;
}

std::optional<std::string> UdpDatagram::ParseVersionReply(std::span<const std::uint8_t> b)
{
    // Unlike Parse, this also checks that the command byte is '<'. The text is every byte after
    // ETX and may be empty.
    if (b.size() < kHeaderSize || b[0] != kStx || b[1] != kVersion || b[2] != kEtx)
        return std::nullopt;
    return std::string(b.begin() + kHeaderSize, b.end());
}

std::vector<std::uint8_t> UdpDatagram::BuildHeartbeat(std::int32_t linkPort)
{
    // Byte 0 is the marker and bytes 1..4 hold the port, least significant first.
    Bytes out(kHeartbeatSize);
    out[0] = kHeartbeat;
    PutLE32Signed(out, 1, linkPort);
    return out;
}

std::optional<std::int32_t> UdpDatagram::ParseHeartbeat(std::span<const std::uint8_t> b)
{
    // The size must be exact, so a 4- or 6-byte datagram that starts with 0x07 gives nullopt.
    if (b.size() != kHeartbeatSize || b[0] != kHeartbeat)
        return std::nullopt;
    return GetLE32Signed(b, 1);
}
