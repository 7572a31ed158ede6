// Where the console's settings file lies and how [Link] names the service.
#include "ConsoleSettings.h"

#include "KivInstance.h"
#include "ProgramFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Returns the default host that ReadLink falls back to. Subtracting one from the size of the
// zeroed buffer keeps a terminating zero even when gethostname cuts the name.
std::string ThisHost()
{
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

TEST(ConsoleSettings, PathFromTheCommandTail)
{
    // An empty command tail means KIV_Status.ini in the program folder; any other tail is taken as
    // it stands, spaces and quotes included.
    EXPECT_EQ(ConsoleSettings::SettingsPath(""), GetProgramFolder() + "KIV_Status.ini");
    EXPECT_EQ(ConsoleSettings::SettingsPath("/etc/kiv/a b.ini"), "/etc/kiv/a b.ini");
    EXPECT_EQ(ConsoleSettings::SettingsPath("\"/etc/kiv.ini\""), "\"/etc/kiv.ini\""); // quotes kept
}

TEST(ConsoleSettings, ReadsHostAndPort)
{
    struct Case {
        const char* text; // nullptr: no file
        std::string host;
        std::int32_t port;
    };
    // The defaults are this machine's name and port 3002. Section and key names match without
    // regard to case, and values lose surrounding spaces and quotes. The port takes the leading
    // number, so "12ab" gives 12.
    const std::vector<Case> cases = {
        {nullptr, ThisHost(), 3002},
        {"", ThisHost(), 3002},
        {"[Link]\nHOST=plant7\nPORT=4000\n", "plant7", 4000},
        {"[link]\nhost = \"10.1.2.3\" \nport= 12ab\n", "10.1.2.3", 12},
        {"[Link]\nHOST=\nPORT=\n", ThisHost(), 3002},    // empty values keep the defaults
        {"[Link]\nPORT=none\n", ThisHost(), 0},         // no digits give 0
        {"[Link]\nPORT=  -5\n", ThisHost(), -5},
        {"[Other]\nHOST=x\n", ThisHost(), 3002},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        const std::string path = folder.Path() + "/KIV_Status.ini";
        if (c.text != nullptr)
            WriteWholeFile(path, c.text);
        // Starting from sentinels shows that ReadLink writes both outputs in every case, even when
        // there is no file.
        std::string host = "unchanged";
        std::int32_t port = -1;
        ConsoleSettings::ReadLink(path, host, port);
        EXPECT_EQ(host, c.host) << (c.text ? c.text : "(no file)");
        EXPECT_EQ(port, c.port) << (c.text ? c.text : "(no file)");
    }
}

TEST(ConsoleSettings, LongHostIsCutTo255)
{
    TempFolder folder;
    const std::string path = folder.Path() + "/KIV_Status.ini";
    WriteWholeFile(path, "[Link]\nHOST=" + std::string(300, 'h') + "\n");
    std::string host;
    std::int32_t port = 0;
    ConsoleSettings::ReadLink(path, host, port);
    // A 300-character host comes back as only its first 255 characters.
    EXPECT_EQ(host, std::string(255, 'h'));
}

TEST(ConsoleSettings, WritesTheLinkAndKeepsTheRest)
{
    TempFolder folder;
    const std::string path = folder.Path() + "/KIV_Status.ini";
    WriteWholeFile(path, "; console\n[Link]\nHOST=old\n\n[Admin]\nPasswordHash=$y$abc\n");
    // HOST is replaced in place and PORT is added right after it inside [Link], while the comment,
    // the blank line and [Admin] stay untouched.
    ASSERT_TRUE(ConsoleSettings::WriteLink(path, "new.example", 3102));
    EXPECT_EQ(ReadWholeFile(path), "; console\n[Link]\nHOST=new.example\nPORT=3102\n\n[Admin]\nPasswordHash=$y$abc\n");

    // A path in a folder that does not exist makes WriteLink return false.
    EXPECT_FALSE(ConsoleSettings::WriteLink(folder.Path() + "/missing/KIV_Status.ini", "x", 1));
}

} // namespace
