/*
 * Builds the display texts for a service's file version and for its computer's operating system
 * from the numbers in a status header.
 */
#include "VersionTexts.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr std::uint32_t kPlatformWindows95 = 1;

std::string Number(std::uint32_t value)
{
    return std::to_string(value);
}

} // namespace

std::string ServiceVersionText(std::uint32_t versionMS, std::uint32_t versionLS)
{
    return Number(versionMS >> 16) + '.' + Number(versionMS & 0xFFFF) + '.' + Number(versionLS >> 16) + '.' +
           Number(versionLS & 0xFFFF);
}

std::string OsVersionText(const OsVersionRecord& os)
{
    // Up to the first zero byte, never past the field.
    const std::string text(std::begin(os.text), std::find(std::begin(os.text), std::end(os.text), '\0'));
    if (os.platformId == kPlatformIdLinux) {
        if (!text.empty())
            return text;
        return "Linux " + Number(os.major) + '.' + Number(os.minor) + '.' + Number(os.build);
    }
    // The record's numbers are signed on the wire of Windows services.
    const auto major = static_cast<std::int32_t>(os.major);
    const auto minor = static_cast<std::int32_t>(os.minor);
    if (os.platformId == kPlatformWindows95) {
        // For example, 4.10 gives "Windows 98" and 4.0 gives "Windows 95".
        const bool is98 = major > 4 || (major == 4 && minor > 0);
        return std::string("Windows ") + (is98 ? "98" : "95");
    }
    // Version 5 and above drops "NT ". Major 5, minor 1, build 2600 and empty text give "Windows
    // 5.1  (Build 2600)", with two spaces where the text would be.
    const std::string prefix = major > 4 ? "" : "NT ";
    return "Windows " + prefix + std::to_string(major) + '.' + std::to_string(minor) + ' ' + text + " (Build " +
           std::to_string(static_cast<std::int32_t>(os.build & 0xFFFF)) + ')';
}
