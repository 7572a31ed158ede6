#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Platform identifier of a Linux system in the operating-system version
// record: the bytes "LNUX" read as a little-endian 32-bit integer. Windows
// records carry 0..3 there, so a reader can tell the two apart.
inline constexpr std::uint32_t kPlatformIdLinux = 0x58554E4C;

// The operating-system version record of the status header, 148 bytes in the
// layout of the Windows record (OSVERSIONINFOA), filled on Linux:
//
//     0 size (148)   4 major   8 minor   12 build (from the kernel release)
//    16 platform id (kPlatformIdLinux)
//    20 text (128 bytes, zero-terminated): "<distribution>, kernel <release>"
//
// In memory the integers are in the machine's order; the status header
// writes them little-endian. The text is zero after its terminator.
class OsVersionRecord {
public:
    static constexpr std::size_t kSize = 148;
    static constexpr std::size_t kTextSize = 128;

    std::uint32_t size = kSize;
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t build = 0;
    std::uint32_t platformId = kPlatformIdLinux;
    char text[kTextSize] = {};

    // The record of this machine: uname's release and /etc/os-release (or
    // /usr/lib/os-release when the first is missing).
    static OsVersionRecord Current();

    // The record for a kernel release text and the contents of an
    // os-release file (empty when there is none).
    static OsVersionRecord FromTexts(std::string_view release, std::string_view osRelease);

    // The leading numbers of a kernel release: "6.1.0-18-amd64" gives 6, 1
    // and 0, "6.8" gives 6, 8 and 0. Numbers that are missing, or that do
    // not fit 32 bits, and everything after them read as 0. False (all
    // three 0) when the release does not begin with a number that fits.
    static bool ParseRelease(std::string_view release, std::uint32_t& major, std::uint32_t& minor,
                             std::uint32_t& build);

    // The distribution's name from os-release text: PRETTY_NAME, else NAME,
    // else "Linux" (the default os-release itself gives). Values may be
    // quoted with " or ' and hold backslash escapes.
    static std::string DistributionName(std::string_view osRelease);

    // The value of one key of os-release text, unquoted (the last line that
    // sets the key wins, as in the shell); false when the key is absent or
    // its value is empty.
    static bool OsReleaseValue(std::string_view osRelease, std::string_view key, std::string& value);

    std::string Text() const;
    void SetText(std::string_view text);

private:
    static void CheckLayout();
};
