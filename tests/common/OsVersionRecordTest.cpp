/*
 * Tests for OsVersionRecord. The numbers come from a kernel release string and the distribution
 * name from os-release text. FromTexts joins them into a fixed-size record whose text field is cut
 * to 127 characters and padded with zeros. Current, which builds the record for this machine, is
 * checked against uname and the os-release file.
 */
#include "OsVersionRecord.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/utsname.h>

namespace {

struct ReleaseCase {
    const char* release;
    bool ok;
    std::uint32_t major, minor, build;
};

TEST(OsVersionRecord, KernelReleaseNumbers)
{
    // Parsing needs a leading number that fits in 32 bits, as "4294967296.1.1" shows; otherwise it
    // fails and all three outputs are 0. It stops at the first non-digit and then sets the parts
    // not read to 0. A later part that overflows, as in "6.4294967296.1", zeroes that part and the
    // ones after it but still succeeds.
    const ReleaseCase cases[] = {
        {"6.1.0-18-amd64", true, 6, 1, 0},
        {"5.15.0", true, 5, 15, 0},
        {"6.8", true, 6, 8, 0},
        {"6", true, 6, 0, 0},
        {"4.19.123+", true, 4, 19, 123},
        {"6.18.44-fc-v1782", true, 6, 18, 44},
        {"6.9.0-rc7", true, 6, 9, 0},
        {"6.1.2.3", true, 6, 1, 2},
        {"6..1", true, 6, 0, 0},
        {"6.x.3", true, 6, 0, 0},
        {"6.1.", true, 6, 1, 0},
        {"4294967295.0.1", true, 4294967295u, 0, 1},
        {"6.4294967296.1", true, 6, 0, 0},
        {"4294967296.1.1", false, 0, 0, 0},
        {"99999999999999999999999.1", false, 0, 0, 0},
        {"", false, 0, 0, 0},
        {"garbage", false, 0, 0, 0},
        {"v6.1", false, 0, 0, 0},
        {"-6.1", false, 0, 0, 0},
        {" 6.1", false, 0, 0, 0},
        {".6.1", false, 0, 0, 0},
    };
    for (const ReleaseCase& c : cases) {
        // Starting at 7 catches outputs the parser forgot to set.
        std::uint32_t major = 7, minor = 7, build = 7;
        EXPECT_EQ(OsVersionRecord::ParseRelease(c.release, major, minor, build), c.ok) << c.release;
        EXPECT_EQ(major, c.major) << c.release;
        EXPECT_EQ(minor, c.minor) << c.release;
        EXPECT_EQ(build, c.build) << c.release;
    }
}

struct NameCase {
    const char* what;
    std::string osRelease;
    const char* name;
};

TEST(OsVersionRecord, DistributionNameFromOsRelease)
{
    // PRETTY_NAME wins over NAME, and "Linux" is used when neither gives a non-empty value. Among
    // repeated keys the last line wins, and text after a zero byte is ignored.
    const NameCase cases[] = {
        {"no file", "", "Linux"},
        {"double quotes",
         "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"single quotes", "NAME='Fedora Linux'\nPRETTY_NAME='Fedora Linux 40 (Workstation Edition)'\n",
         "Fedora Linux 40 (Workstation Edition)"},
        {"unquoted", "PRETTY_NAME=Alpine\n", "Alpine"},
        {"NAME only", "ID=arch\nNAME=\"Arch Linux\"\n", "Arch Linux"},
        {"empty PRETTY_NAME", "PRETTY_NAME=\"\"\nNAME=Gentoo\n", "Gentoo"},
        {"neither", "ID=debian\nVERSION_ID=12\n", "Linux"},
        {"comments and blank lines", "# PRETTY_NAME=\"wrong\"\n\n  \nPRETTY_NAME=\"Right\"\n", "Right"},
        {"escapes in double quotes", "PRETTY_NAME=\"Say \\\"hi\\\" \\\\o/\"\n", "Say \"hi\" \\o/"},
        {"single quotes keep backslashes", "PRETTY_NAME='a\\b'\n", "a\\b"},
        {"unterminated quote", "PRETTY_NAME=\"Half\n", "Half"},
        {"CR LF lines", "NAME=\"Ubuntu\"\r\nPRETTY_NAME=\"Ubuntu 24.04 LTS\"\r\n", "Ubuntu 24.04 LTS"},
        {"blanks around", "  PRETTY_NAME = \"Spaced\"  \n", "Spaced"},
        {"no line end at the end", "PRETTY_NAME=Last", "Last"},
        {"later line wins", "PRETTY_NAME=First\nPRETTY_NAME=Second\n", "Second"},
        {"longer key is another key", "PRETTY_NAME_X=No\nNAME=Yes\n", "Yes"},
        {"zero byte ends the text", std::string("NAME=A\n\0PRETTY_NAME=B\n", 23), "A"},
        {"garbage", std::string("\x01\xff=\n==\n\"\"\n=PRETTY_NAME\n", 19), "Linux"},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(OsVersionRecord::DistributionName(c.osRelease), c.name) << c.what;
}

TEST(OsVersionRecord, RecordFromTexts)
{
    const OsVersionRecord r =
        OsVersionRecord::FromTexts("6.1.0-18-amd64", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    // The size field reports 148 whatever the texts are.
    EXPECT_EQ(r.size, 148u);
    EXPECT_EQ(r.major, 6u);
    EXPECT_EQ(r.minor, 1u);
    EXPECT_EQ(r.build, 0u);
    EXPECT_EQ(r.platformId, kPlatformIdLinux);
    EXPECT_EQ(r.Text(), "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64");
    // Zero from the terminator to the end of the field.
    for (std::size_t i = r.Text().size(); i < OsVersionRecord::kTextSize; ++i)
        ASSERT_EQ(r.text[i], '\0') << i;

    const OsVersionRecord odd = OsVersionRecord::FromTexts("garbage", "");
    // An unparsable release yields zeros but still goes into the text unchanged.
    EXPECT_EQ(odd.major + odd.minor + odd.build, 0u);
    EXPECT_EQ(odd.Text(), "Linux, kernel garbage");
}

TEST(OsVersionRecord, LongTextIsCutTo127)
{
    const std::string name(200, 'N');
    // 200 characters of name leave no room for the kernel part, so only the first 127 characters
    // remain.
    const OsVersionRecord r = OsVersionRecord::FromTexts("6.8", "PRETTY_NAME=" + name + "\n");
    EXPECT_EQ(r.Text(), name.substr(0, 127));
    EXPECT_EQ(r.text[127], '\0');

    // Just fitting: 115 + ", kernel " + "6.8" = 127.
    const OsVersionRecord exact = OsVersionRecord::FromTexts("6.8", "NAME=" + std::string(115, 'x') + "\n");
    EXPECT_EQ(exact.Text(), std::string(115, 'x') + ", kernel 6.8");
}

TEST(OsVersionRecord, PlatformIdReadsLnux)
{
    char bytes[4];
    // Takes the id's bytes from lowest to highest, so the check holds whatever the host's byte
    // order.
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>(kPlatformIdLinux >> (8 * i));
    EXPECT_EQ(std::string(bytes, 4), "LNUX");
    EXPECT_GT(kPlatformIdLinux, 3u);
}

// The record of this machine agrees with uname and the os-release file.
TEST(OsVersionRecord, CurrentMatchesThisMachine)
{
    utsname names{};
    ASSERT_EQ(::uname(&names), 0);
    unsigned major = 0, minor = 0, build = 0;
    // sscanf returns how many of the three numbers it read, and parts not read must come out as 0.
    const int fields = std::sscanf(names.release, "%u.%u.%u", &major, &minor, &build);
    ASSERT_GE(fields, 1);

    const OsVersionRecord r = OsVersionRecord::Current();
    EXPECT_EQ(r.size, 148u);
    EXPECT_EQ(r.major, major);
    EXPECT_EQ(r.minor, fields >= 2 ? minor : 0u);
    EXPECT_EQ(r.build, fields >= 3 ? build : 0u);
    EXPECT_EQ(r.platformId, kPlatformIdLinux);

    std::ifstream file("/etc/os-release");
    // Falls back to the second path as Current is expected to; if neither opens, the text is empty
    // and the name becomes "Linux".
    if (!file)
        file.open("/usr/lib/os-release");
    std::stringstream text;
    text << file.rdbuf();
    const std::string expected =
        (OsVersionRecord::DistributionName(text.str()) + ", kernel " + names.release).substr(0, 127);
    EXPECT_EQ(r.Text(), expected);
}

} // namespace
