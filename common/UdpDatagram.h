#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The datagrams of the service's UDP port and of its heartbeat.
//
// A line-control datagram is STX, a command character, ETX, and for the
// port commands a port letter and an argument:
//
//     0 0x02   1 command   2 0x03   3 port letter   4.. argument
//
// The port letter's value minus 64 is the COM number ("A" COM1, "Z" COM26,
// 0xFF COM191; 0x40 names COM0). The commands and their length rules:
//
//     "$"  n >= 4   write bytes 4.. to the port (possibly none)
//     "("  n == 5   RTS: byte 4 "0" off, any other byte on
//     ")"  n == 5   DTR: as RTS
//     "*"  n == 5   CTS output flow control: as RTS
//     "2"  n == 5   baud rate from the digit in byte 4 (see kBaudDigits)
//     "<"  n >= 3   version query; bytes from 3 on are ignored
//     "="  n >= 3   upgrade request; bytes 3.. are its ciphertext
//
// Anything else is dropped. Parse is a pure function of the bytes: it
// decides, the responder acts. The builders are for clients.
//
// The heartbeat is 0x07 followed by the service's administration port as a
// 32-bit little-endian integer.
class UdpDatagram {
public:
    enum class Kind {
        Dropped,
        WriteData,
        SetRts,
        SetDtr,
        SetCtsFlow,
        SetBaud,
        VersionQuery,
        Upgrade,
    };

    static constexpr std::uint8_t kStx = 0x02;
    static constexpr std::uint8_t kEtx = 0x03;
    static constexpr std::uint8_t kHeartbeat = 0x07;
    static constexpr std::size_t kHeartbeatSize = 5;

    static constexpr char kWrite = '$';
    static constexpr char kRts = '(';
    static constexpr char kDtr = ')';
    static constexpr char kCtsFlow = '*';
    static constexpr char kBaud = '2';
    static constexpr char kVersion = '<';
    static constexpr char kUpgrade = '=';

    // Byte value minus this is the COM number.
    static constexpr int kPortLetterBase = 64;

    // The baud rate of each digit "0".."9".
    static constexpr std::int32_t kBaudDigits[10] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

    // The verdict on one received datagram.
    Kind kind = Kind::Dropped;
    // Port commands: the COM number, -64 .. 191.
    int comNumber = 0;
    // SetRts, SetDtr, SetCtsFlow: the line or option switched on.
    bool on = false;
    // SetBaud: the rate of the digit.
    std::int32_t baud = 0;
    // WriteData: the bytes to write; Upgrade: the ciphertext. A view into
    // the parsed datagram, valid while it is.
    std::span<const std::uint8_t> payload;

    static UdpDatagram Parse(std::span<const std::uint8_t> datagram);

    // The rate of a baud digit; nullopt for any other byte.
    static std::optional<std::int32_t> BaudOfDigit(std::uint8_t digit);
    // The digit of a rate of the table; nullopt for any other rate.
    static std::optional<std::uint8_t> DigitOfBaud(std::int32_t baud);

    // The port letter of a COM number; nullopt outside -64 .. 191.
    static std::optional<std::uint8_t> PortLetter(int comNumber);

    // Client datagrams. Each is empty when the COM number has no letter or
    // (BuildBaud) the rate is not in the digit table.
    static std::vector<std::uint8_t> BuildWrite(int comNumber, std::span<const std::uint8_t> data);
    static std::vector<std::uint8_t> BuildRts(int comNumber, bool on);
    static std::vector<std::uint8_t> BuildDtr(int comNumber, bool on);
    static std::vector<std::uint8_t> BuildCtsFlow(int comNumber, bool on);
    static std::vector<std::uint8_t> BuildBaud(int comNumber, std::int32_t baud);
    static std::vector<std::uint8_t> BuildVersionQuery();
    static std::vector<std::uint8_t> BuildUpgrade(std::span<const std::uint8_t> cipherText);

    // The service's answer to a version query: STX "<" ETX and the text,
    // no terminator.
    static std::vector<std::uint8_t> BuildVersionReply(std::string_view versionText);
    // The text of a version reply; nullopt for any other datagram.
    static std::optional<std::string> ParseVersionReply(std::span<const std::uint8_t> datagram);

    static std::vector<std::uint8_t> BuildHeartbeat(std::int32_t linkPort);
    // The link port of a heartbeat; nullopt unless the datagram is exactly
    // 5 bytes starting with 0x07.
    static std::optional<std::int32_t> ParseHeartbeat(std::span<const std::uint8_t> datagram);
};
