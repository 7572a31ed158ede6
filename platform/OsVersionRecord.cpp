/*
 * Builds the fixed-layout operating-system version record from the kernel release that uname
 * reports and the text of an os-release file. Current gathers both texts, and FromTexts turns them
 * into a record: ParseRelease fills the three numbers from the release's dotted prefix, and
 * DistributionName takes PRETTY_NAME, else NAME, through OsReleaseValue's line scan. SetText and
 * Text move the combined description in and out of the zero-terminated text field.
 */
#include "OsVersionRecord.h"

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <sys/utsname.h>
#include <type_traits>

namespace {

// os-release files are a few hundred bytes; anything beyond this is not one.
constexpr std::size_t kMaxOsReleaseBytes = 64 * 1024;

bool ReadSmallFile(const char* path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    text.clear();
    char chunk[4096];
    // Reading stops once the cap is reached, and the resize below keeps the result at most
    // kMaxOsReleaseBytes even if a chunk runs past it.
    while (text.size() < kMaxOsReleaseBytes && in.read(chunk, sizeof chunk).gcount() > 0)
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxOsReleaseBytes)
        text.resize(kMaxOsReleaseBytes);
    return true;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view TrimBlanks(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// A value as the shell would read it: one pair of enclosing quotes dropped;
// inside double quotes (and unquoted) a backslash takes the next character
// literally. An unterminated quote runs to the end of the line.
std::string Unquote(std::string_view raw)
{
    std::string value;
    if (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) {
        const char quote = raw.front();
        for (std::size_t i = 1; i < raw.size() && raw[i] != quote; ++i) {
            // Inside single quotes a backslash is kept as written; inside double quotes "a\"b"
            // reads as a"b.
            if (quote == '"' && raw[i] == '\\' && i + 1 < raw.size())
                ++i;
            value += raw[i];
        }
        return value;
    }
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size())
            ++i;
        value += raw[i];
    }
    return value;
}

// Reads a run of decimal digits at pos into value; false when there is none
// or it does not fit 32 bits.
bool ReadNumber(std::string_view text, std::size_t& pos, std::uint32_t& value)
{
    const std::size_t start = pos;
    std::uint64_t v = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        // The 64-bit sum is checked after each digit, so "4294967296" fails on its last digit
        // instead of wrapping.
        v = v * 10 + static_cast<std::uint64_t>(text[pos] - '0');
        if (v > std::numeric_limits<std::uint32_t>::max())
            return false;
        ++pos;
    }
    if (pos == start)
        return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}

} // namespace

void OsVersionRecord::CheckLayout()
{
    // The asserts fire at compile time whether or not this function is ever called, pinning each
    // field to its offset in the 148-byte layout.
    static_assert(std::is_standard_layout_v<OsVersionRecord>);
    static_assert(std::is_trivially_copyable_v<OsVersionRecord>);
    static_assert(sizeof(OsVersionRecord) == kSize);
    static_assert(offsetof(OsVersionRecord, size) == 0);
    static_assert(offsetof(OsVersionRecord, major) == 4);
    static_assert(offsetof(OsVersionRecord, minor) == 8);
    static_assert(offsetof(OsVersionRecord, build) == 12);
    static_assert(offsetof(OsVersionRecord, platformId) == 16);
    static_assert(offsetof(OsVersionRecord, text) == 20);
}

OsVersionRecord OsVersionRecord::Current()
{
    utsname names{};
    std::string release;
    if (::uname(&names) == 0)
        release = names.release;
    std::string osRelease;
    // The second path is tried only when the first cannot be opened; a first file that opens but
    // is empty is still used.
    if (!ReadSmallFile("/etc/os-release", osRelease) && !ReadSmallFile("/usr/lib/os-release", osRelease))
        osRelease.clear();
    return FromTexts(release, osRelease);
}

OsVersionRecord OsVersionRecord::FromTexts(std::string_view release, std::string_view osRelease)
{
    OsVersionRecord r;
    // The result is ignored: an unparsable release leaves all three numbers 0, while the text
    // below still carries the release as given. With no os-release text and release
    // "6.1.0-18-amd64" the record holds 6, 1, 0 and "Linux, kernel 6.1.0-18-amd64".
    ParseRelease(release, r.major, r.minor, r.build);
    std::string text = DistributionName(osRelease);
    text += ", kernel ";
    text += release;
    r.SetText(text);
    return r;
}

bool OsVersionRecord::ParseRelease(std::string_view release, std::uint32_t& major, std::uint32_t& minor,
                                   std::uint32_t& build)
{
    // Each number after the first must follow a '.'; "6.8-rc1" reads 6, then 8, stops at '-', and
    // leaves build 0. A number that fails to read leaves its slot at 0.
    std::uint32_t values[3] = {};
    std::size_t got = 0;
    std::size_t pos = 0;
    while (got < std::size(values)) {
        if (got > 0) {
            if (pos >= release.size() || release[pos] != '.')
                break;
            ++pos;
        }
        if (!ReadNumber(release, pos, values[got]))
            break;
        ++got;
    }
    major = values[0];
    minor = values[1];
    build = values[2];
    return got > 0;
}

std::string OsVersionRecord::DistributionName(std::string_view osRelease)
{
    std::string name;
    // NAME is looked up only when PRETTY_NAME is absent or empty.
    if (OsReleaseValue(osRelease, "PRETTY_NAME", name) || OsReleaseValue(osRelease, "NAME", name))
        return name;
    return "Linux";
}

bool OsVersionRecord::OsReleaseValue(std::string_view osRelease, std::string_view key, std::string& value)
{
    // A zero byte ends the text: the record's text could not carry it anyway.
    osRelease = osRelease.substr(0, osRelease.find('\0'));
    // The file is a shell fragment: a later assignment overrides an earlier one.
    std::optional<std::string> found;
    std::size_t start = 0;
    while (start < osRelease.size()) {
        std::size_t end = osRelease.find('\n', start);
        if (end == std::string_view::npos)
            end = osRelease.size();
        const std::string_view line = TrimBlanks(osRelease.substr(start, end - start));
        // When the last line has no newline, start passes the end and the loop ends.
        start = end + 1;
        if (line.empty() || line.front() == '#')
            continue;
        const std::size_t eq = line.find('=');
        // The whole trimmed left side must equal the key, case included.
        if (eq == std::string_view::npos || TrimBlanks(line.substr(0, eq)) != key)
            continue;
        found = Unquote(TrimBlanks(line.substr(eq + 1)));
    }
    // A later empty assignment overrides an earlier value: NAME="X" followed by NAME="" gives
    // false.
    if (!found || found->empty())
        return false;
    value = std::move(*found);
    return true;
}

std::string OsVersionRecord::Text() const
{
    // The search stops before the last byte, so at most 127 characters are returned even when no
    // terminator is stored.
    return std::string(text, std::find(text, text + kTextSize - 1, '\0'));
}

void OsVersionRecord::SetText(std::string_view t)
{
    std::fill(std::begin(text), std::end(text), '\0');
    // find gives npos when there is no zero byte, which min then discards; a 200-character text
    // keeps 127 and leaves the final byte zero.
    const std::size_t n = std::min({t.find('\0'), t.size(), kTextSize - 1});
    std::copy_n(t.begin(), n, text);
}
