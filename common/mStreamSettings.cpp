/*
 * Converts one port's network-stream settings between the object, a comma-separated text line and
 * the 184-byte little-endian record. Parse cuts the line with CutFields and builds the value
 * through the full constructor, so host and idText are shortened to their array sizes just as for
 * any other caller. Format writes the fields back in the same order. Only idText passes through
 * EscapeText and UnescapeText, which keep a comma inside it from splitting the line. Both texts
 * live in fixed zero-terminated arrays that are read and written through the FixedText helpers.
 */
#include "mStreamSettings.h"

#include "DecimalText.h"
#include "FixedText.h"
#include "LittleEndian.h"

#include <array>
#include <charconv>
#include <system_error>
#include <type_traits>

namespace {

constexpr std::size_t kFieldCount = 10;

void AppendInt(std::string& out, std::int32_t value)
{
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void AppendFixed(std::string& out, double value, int decimals)
{
    out += FormatFixed(value, decimals);
}

void AppendSwitch(std::string& out, std::int32_t value)
{
    out += ',';
    // Any non-zero value is written as "ON", and ReadSwitch gives back 1, so a value such as 2
    // does not survive a trip through the text form.
    out += value != 0 ? "ON" : "OFF";
}

// Cuts text at commas from the left into at most kFieldCount fields; what
// follows the comma after the last field is ignored. Missing fields stay empty.
std::array<std::string_view, kFieldCount> CutFields(std::string_view text)
{
    std::array<std::string_view, kFieldCount> fields{};
    std::size_t p = 0;
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        const std::size_t comma = text.find(',', p);
        if (comma == std::string_view::npos) {
            // The last field found takes the rest of the text. Example: "a,b" gives "a", "b" and
            // eight empty fields. With twelve fields the loop stops after the tenth, whose comma
            // it has already passed, so the last two are dropped.
            fields[i] = text.substr(p);
            break;
        }
        fields[i] = text.substr(p, comma - p);
        p = comma + 1;
    }
    return fields;
}

std::int32_t ReadSwitch(std::string_view field)
{
    return field == "ON" ? 1 : 0;
}

} // namespace

void mStreamSettings::CheckLayout()
{
    static_assert(std::is_standard_layout_v<mStreamSettings>);
    static_assert(std::is_trivially_copyable_v<mStreamSettings>);
    static_assert(sizeof(mStreamSettings) == kWireSize);
    static_assert(offsetof(mStreamSettings, host_) == 0);
    static_assert(offsetof(mStreamSettings, pad41_) == 41);
    static_assert(offsetof(mStreamSettings, port_) == 44);
    static_assert(offsetof(mStreamSettings, rxLen_) == 48);
    static_assert(offsetof(mStreamSettings, pad52_) == 52);
    static_assert(offsetof(mStreamSettings, timeout_) == 56);
    static_assert(offsetof(mStreamSettings, idText_) == 64);
    static_assert(offsetof(mStreamSettings, pad145_) == 145);
    static_assert(offsetof(mStreamSettings, connect_) == 152);
    static_assert(offsetof(mStreamSettings, delay_) == 160);
    static_assert(offsetof(mStreamSettings, keepAlive_) == 168);
    static_assert(offsetof(mStreamSettings, encrypted_) == 172);
    static_assert(offsetof(mStreamSettings, autoConnect_) == 176);
    static_assert(offsetof(mStreamSettings, pad180_) == 180);
}

mStreamSettings::mStreamSettings() = default;

mStreamSettings::mStreamSettings(std::string_view host, std::int32_t port, std::int32_t rxLen,
                                 double timeout, std::string_view idText, double connect,
                                 double delay, std::int32_t keepAlive, std::int32_t encrypted,
                                 std::int32_t autoConnect)
    : port_(port), rxLen_(rxLen), timeout_(timeout), connect_(connect), delay_(delay),
      keepAlive_(keepAlive), encrypted_(encrypted), autoConnect_(autoConnect)
{
    // host_ and idText_ start zeroed by their member initialisers before SetFixedText fills them.
    SetFixedText(host_, host);
    SetFixedText(idText_, idText);
}

mStreamSettings mStreamSettings::Parse(std::string_view text)
{
    const auto f = CutFields(text);
    // Example: "host,3001" gives rxLen 0 and timeout 0, because the fields it lacks are empty.
    return mStreamSettings(f[0], ReadDecimalInt(f[1]), ReadDecimalInt(f[2]),
                           ReadDecimalReal(f[3]), UnescapeText(f[4]), ReadDecimalReal(f[5]),
                           ReadDecimalReal(f[6]), ReadSwitch(f[7]), ReadSwitch(f[8]),
                           ReadSwitch(f[9]));
}

std::string mStreamSettings::Format() const
{
    std::string out = host();
    out += ',';
    AppendInt(out, port_);
    out += ',';
    AppendInt(out, rxLen_);
    out += ',';
    // timeout and delay get six decimals; connect gets two.
    AppendFixed(out, timeout_, 6);
    out += ',';
    out += EscapeText(idText());
    out += ',';
    AppendFixed(out, connect_, 2);
    out += ',';
    AppendFixed(out, delay_, 6);
    AppendSwitch(out, keepAlive_);
    AppendSwitch(out, encrypted_);
    AppendSwitch(out, autoConnect_);
    return out;
}

bool mStreamSettings::Equals(const mStreamSettings& other) const
{
    // The texts compare through host() and idText(), so any bytes after a zero terminator in the
    // arrays do not matter.
    return host() == other.host() && port_ == other.port_ && rxLen_ == other.rxLen_ &&
           timeout_ == other.timeout_ && idText() == other.idText() &&
           connect_ == other.connect_ && delay_ == other.delay_ &&
           keepAlive_ == other.keepAlive_ && encrypted_ == other.encrypted_ &&
           autoConnect_ == other.autoConnect_;
}

std::string mStreamSettings::host() const
{
    return GetFixedText(host_);
}

std::string mStreamSettings::idText() const
{
    return GetFixedText(idText_);
}

std::string mStreamSettings::EscapeText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Each escape always has exactly two digits, because these bytes are at most 31 and the
        // comma is 44. Example: a tab (9) becomes "\09" and a comma becomes "\44".
        if (byte < 0x20 || c == ',') {
            out += '\\';
            out += static_cast<char>('0' + byte / 10);
            out += static_cast<char>('0' + byte % 10);
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out += c;
        }
    }
    return out;
}

std::string mStreamSettings::UnescapeText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '\\') {
            out += text[i];
            ++i;
        } else if (i + 1 < text.size() && text[i + 1] == '\\') {
            out += '\\';
            i += 2;
        } else if (i + 2 < text.size()) {
            const int d1 = static_cast<unsigned char>(text[i + 1]);
            const int d2 = static_cast<unsigned char>(text[i + 2]);
            // Example: "\44" has d1 = d2 = 52, giving 520 + 52 - 528 = 44, which is the comma.
            // "\09" gives 480 + 57 - 528 = 9.
            out += static_cast<char>(static_cast<std::uint8_t>(d1 * 10 + d2 - 528));
            i += 3;
        } else {
            // An escape cut short by the end of the text (a lone backslash
            // last, or a backslash and one byte) ends the text: nothing of it
            // is taken and nothing past the end is read. Stored texts end
            // this way only when a reader cut them.
            break;
        }
    }
    return out;
}

void mStreamSettings::Store(std::span<std::uint8_t, kWireSize> out) const
{
    PutFixedText(out, 0, host_);
    // Padding is written as zeros rather than copied from the pad members, so the record's bytes
    // depend only on the fields.
    out[41] = out[42] = out[43] = 0;
    PutLE32Signed(out, 44, port_);
    PutLE32Signed(out, 48, rxLen_);
    PutLE32(out, 52, 0);
    PutReal(out, 56, timeout_);
    PutFixedText(out, 64, idText_);
    for (std::size_t i = 145; i < 152; ++i)
        out[i] = 0;
    PutReal(out, 152, connect_);
    PutReal(out, 160, delay_);
    PutLE32Signed(out, 168, keepAlive_);
    PutLE32Signed(out, 172, encrypted_);
    PutLE32Signed(out, 176, autoConnect_);
    PutLE32(out, 180, 0);
}

mStreamSettings mStreamSettings::Load(std::span<const std::uint8_t, kWireSize> in)
{
    // Starting from the default value leaves the pad members zeroed, and every field is then
    // overwritten from the record.
    mStreamSettings s;
    GetFixedTextFrom(in, 0, s.host_);
    s.port_ = GetLE32Signed(in, 44);
    s.rxLen_ = GetLE32Signed(in, 48);
    s.timeout_ = GetReal(in, 56);
    GetFixedTextFrom(in, 64, s.idText_);
    s.connect_ = GetReal(in, 152);
    s.delay_ = GetReal(in, 160);
    s.keepAlive_ = GetLE32Signed(in, 168);
    s.encrypted_ = GetLE32Signed(in, 172);
    s.autoConnect_ = GetLE32Signed(in, 176);
    return s;
}
