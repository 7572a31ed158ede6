#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The value parsers of the command line. Each takes the text and the name
// under which the caller got it (an option or an argument), and throws
// KivctlError (usage) naming both when the text is not a valid value.
class KivctlOptions {
public:
    struct Endpoint {
        std::string host;
        std::uint16_t port = 0;
        std::string Text() const { return host + ":" + std::to_string(port); }
    };

    // "HOST" or "HOST:PORT", PORT 1..65535.
    static Endpoint ParseEndpoint(std::string_view text, std::uint16_t defaultPort);
    // "COM1".."COM191" (the letters in any case); the number.
    static int ParseComNumber(std::string_view text);
    // "on" or "off", in any case.
    static bool ParseOnOff(std::string_view text, std::string_view what);
    // A decimal integer within min..max.
    static std::int64_t ParseInteger(std::string_view text, std::int64_t min, std::int64_t max, std::string_view what);
    // A finite decimal number of seconds within min..max.
    static double ParseSeconds(std::string_view text, double min, double max, std::string_view what);
    // One of the rates the line-control datagram can carry.
    static std::int32_t ParseBaud(std::string_view text);
    // Pairs of hexadecimal digits; blanks and colons between pairs are allowed.
    static std::vector<std::uint8_t> ParseHex(std::string_view text, std::string_view what);
};
