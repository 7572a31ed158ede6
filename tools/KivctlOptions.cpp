/*
 * Turns command-line text into checked values: endpoints, COM numbers, on/off switches, integers,
 * seconds, baud rates and hex bytes. ParseEndpoint, ParseComNumber and ParseBaud build on
 * ParseInteger, so their range errors read the same way. Each parser either returns a value or
 * throws a usage KivctlError whose text quotes the input after the name the caller passed.
 */
#include "KivctlOptions.h"

#include "KivctlError.h"
#include "UdpDatagram.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace {

std::string Quoted(std::string_view text)
{
    return "'" + std::string(text) + "'";
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// False for empty text, so a missing number is rejected rather than read as zero.
bool AllDigits(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

KivctlOptions::Endpoint KivctlOptions::ParseEndpoint(std::string_view text, std::uint16_t defaultPort)
{
    Endpoint out;
    std::string_view host = text;
    out.port = defaultPort;
    // The last colon splits off the port. "kiv.local:3002" gives host "kiv.local" and port 3002,
    // while "kiv.local:" fails because an empty port is not a whole number. Without a colon the
    // default port is kept.
    if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
        host = text.substr(0, colon);
        out.port = static_cast<std::uint16_t>(ParseInteger(text.substr(colon + 1), 1, 65535, "port of " + Quoted(text)));
    }
    if (host.empty())
        throw KivctlError::Usage("host " + Quoted(text) + ": no host name");
    // Only letters, digits, dot, hyphen and underscore are allowed. A colon left in the host, as
    // in an IPv6 address, is rejected here.
    for (char c : host) {
        const auto u = static_cast<unsigned char>(c);
        if (!(std::isalnum(u) || c == '.' || c == '-' || c == '_'))
            throw KivctlError::Usage("host " + Quoted(text) + ": not a host name or IPv4 address");
    }
    out.host = std::string(host);
    return out;
}

int KivctlOptions::ParseComNumber(std::string_view text)
{
    const std::string what = "COM port " + Quoted(text);
    // The text[3] test rejects a leading zero, so COM0 and COM07 fail while COM7 passes.
    // ParseInteger then enforces the bound, so COM192 fails as out of range.
    if (text.size() < 4 || !EqualsNoCase(text.substr(0, 3), "COM") || !AllDigits(text.substr(3)) || text[3] == '0')
        throw KivctlError::Usage(what + ": expected COM1..COM191");
    const auto number = ParseInteger(text.substr(3), 1, 191, what);
    return static_cast<int>(number);
}

bool KivctlOptions::ParseOnOff(std::string_view text, std::string_view what)
{
    if (EqualsNoCase(text, "on"))
        return true;
    if (EqualsNoCase(text, "off"))
        return false;
    throw KivctlError::Usage(std::string(what) + ": " + Quoted(text) + " is neither on nor off");
}

std::int64_t KivctlOptions::ParseInteger(std::string_view text, std::int64_t min, std::int64_t max,
                                         std::string_view what)
{
    // from_chars accepts a leading minus but no plus or blanks, so the sign is stripped only for
    // the AllDigits test. "-5" passes; "+5", " 5" and a lone "-" fail. A value too large for int64
    // fails through ec.
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '-')
        digits.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (!AllDigits(digits) || ec != std::errc() || end != text.data() + text.size())
        throw KivctlError::Usage(std::string(what) + ": " + Quoted(text) + " is not a whole number");
    if (value < min || value > max)
        throw KivctlError::Usage(std::string(what) + ": " + Quoted(text) + " is outside " + std::to_string(min) +
                                 ".." + std::to_string(max));
    return value;
}

double KivctlOptions::ParseSeconds(std::string_view text, double min, double max, std::string_view what)
{
    // strtod on a copy: std::from_chars for double is locale-free too, but
    // strtod accepts the same plain decimal forms on every library.
    const std::string copy(text);
    // Allowing only digits and dots keeps out the signs, exponents, hex forms, inf and nan that
    // strtod would accept. A lone "." still fails because strtod consumes nothing. isfinite
    // catches a digit string long enough to overflow.
    bool plain = !copy.empty();
    for (char c : copy)
        plain = plain && ((c >= '0' && c <= '9') || c == '.');
    char* end = nullptr;
    const double value = plain ? std::strtod(copy.c_str(), &end) : 0.0;
    if (!plain || end != copy.c_str() + copy.size() || !std::isfinite(value))
        throw KivctlError::Usage(std::string(what) + ": " + Quoted(text) + " is not a number of seconds");
    if (value < min || value > max)
        throw KivctlError::Usage(std::string(what) + ": " + Quoted(text) + " is outside the allowed range");
    return value;
}

std::int32_t KivctlOptions::ParseBaud(std::string_view text)
{
    // The wide 0..1e9 range only guards the cast to int32. The real test is
    // UdpDatagram::DigitOfBaud, and on failure the message lists every rate in
    // UdpDatagram::kBaudDigits.
    const auto rate = ParseInteger(text, 0, 1000000000, "baud rate");
    if (!UdpDatagram::DigitOfBaud(static_cast<std::int32_t>(rate))) {
        std::string rates;
        for (auto r : UdpDatagram::kBaudDigits)
            rates += (rates.empty() ? "" : " ") + std::to_string(r);
        throw KivctlError::Usage("baud rate " + Quoted(text) + " cannot be sent; the rates are " + rates);
    }
    return static_cast<std::int32_t>(rate);
}

std::vector<std::uint8_t> KivctlOptions::ParseHex(std::string_view text, std::string_view what)
{
    std::vector<std::uint8_t> out;
    std::size_t i = 0;
    // Separators are skipped only between pairs. "0a:ff" and "0a ff" both give {0x0A, 0xFF}, but
    // "0 a" and the odd-length "abc" fail. Empty text gives an empty vector without error.
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == ':') {
            ++i;
            continue;
        }
        const int high = HexDigit(text[i]);
        const int low = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
        if (high < 0 || low < 0)
            throw KivctlError::Usage(std::string(what) + ": " + Quoted(text) + " is not pairs of hexadecimal digits");
        out.push_back(static_cast<std::uint8_t>(high * 16 + low));
        i += 2;
    }
    return out;
}
