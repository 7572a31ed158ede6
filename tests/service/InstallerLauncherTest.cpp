// Starting the installer as another account: the real process start, with
// an account made for the test and a throwaway installer script.
#include "InstallerLauncher.h"
#include "InstallerScript.h"
#include "KivInstance.h"
#include "TestAccount.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Failure = InstallerLauncher::Failure;

TEST(InstallerLauncher, UnknownAccountStartsNothing)
{
    InstallerScript script;
    InstallerLauncher launcher;
    // The pid makes the account name unlikely to exist. The empty name below must fail the same
    // way, and in neither case may the script write its report.
    EXPECT_FALSE(launcher.Start(script.Path(), ",a,b,c", "kivnosuch" + std::to_string(::getpid())));
    EXPECT_EQ(launcher.LastFailure(), Failure::UnknownUser);
    EXPECT_FALSE(launcher.Start(script.Path(), ",a,b,c", ""));
    EXPECT_EQ(launcher.LastFailure(), Failure::UnknownUser);
    EXPECT_FALSE(script.Ran());
}

TEST(InstallerLauncher, WithoutRootTheGroupsCannotBeTakenAndNothingStarts)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "runs as root: the groups can be taken";
    InstallerScript script;
    InstallerLauncher launcher;
    const std::string self = std::getenv("USER") ? std::getenv("USER") : "";
    ASSERT_FALSE(self.empty());
    // Even the test's own account, taken from USER, is refused at the group step when not running
    // as root, so the failure is Groups with EPERM.
    EXPECT_FALSE(launcher.Start(script.Path(), ",a,b,c", self));
    EXPECT_EQ(launcher.LastFailure(), Failure::Groups);
    EXPECT_EQ(launcher.LastError(), EPERM);
    EXPECT_FALSE(script.Ran());
}

// Each test gets its own account, script and launcher. When the account cannot be made, the test
// is skipped with the account's stated reason.
class InstallerLauncherAccount : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!account.Ok())
            GTEST_SKIP() << "no test account: " << account.Reason();
    }

    TestAccount account; // declared first: goes after the script has ended
    InstallerScript script;
    InstallerLauncher launcher;
};

TEST_F(InstallerLauncherAccount, StartsDetachedAsTheAccountWithItsGroups)
{
    // A descriptor the launcher must not hand on, and a service manager
    // socket the installer must not see.
    TempFolder folder;
    const std::string marker = folder.Path() + "/leak-marker";
    // Opened without O_CLOEXEC, this descriptor stays open across exec unless the launcher closes
    // it, so the report must not show the marker as any descriptor's target.
    const int leaked = ::open(marker.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(leaked, 0);
    ::setenv("NOTIFY_SOCKET", "/run/kiv-test-notify", 1);
    // The argument keeps its leading comma and contains spaces, yet it must arrive as a single
    // argv entry, byte for byte, with argc 1.
    const std::string argument = ",/opt/kiv/KIV,/srv/new dir/KIV,/srv/new dir/KIV_Status";
    // NOTIFY_SOCKET is set only around this call, so the installer could inherit it only through
    // Start; the report must show it as unset.
    const bool started = launcher.Start(script.Path(), argument, account.Name());
    ::unsetenv("NOTIFY_SOCKET");
    ::close(leaked);
    ASSERT_TRUE(started) << static_cast<int>(launcher.LastFailure()) << " errno " << launcher.LastError();

    const auto report = script.WaitReport();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->arg0, script.Path());
    EXPECT_EQ(report->argc, 1);
    EXPECT_EQ(report->arg1, argument);
    EXPECT_EQ(report->uid, account.Uid());
    EXPECT_EQ(report->gid, account.Gid());
    // id -G must list the primary group and the extra group only, so the launcher set the
    // account's own supplementary groups.
    EXPECT_EQ(report->groups, (std::set<gid_t>{account.Gid(), account.ExtraGroup()}));
    EXPECT_EQ(report->workingFolder, account.Home());
    EXPECT_EQ(report->home, account.Home());
    EXPECT_EQ(report->user, account.Name());
    EXPECT_EQ(report->notifySocket, "<unset>");
    // A missing entry compares as an empty string, so each of descriptors 0 to 2 must exist and
    // point at /dev/null.
    for (int fd = 0; fd <= 2; ++fd)
        EXPECT_EQ(report->descriptors.count(fd) ? report->descriptors.at(fd) : "", "/dev/null") << "fd " << fd;
    for (const auto& [fd, target] : report->descriptors)
        EXPECT_NE(target, marker) << "fd " << fd << " was handed on";
    // Not our child, in a session of its own.
    EXPECT_NE(report->parent, ::getpid());
    // A different session, together with a parent that is not the test, shows that the installer
    // was detached into a session of its own.
    EXPECT_NE(report->session, ::getsid(0));
    EXPECT_TRUE(script.Release());
}

TEST_F(InstallerLauncherAccount, WorksInTheRootFolderWhenTheHomeIsGone)
{
    // With the home folder removed, the launcher must fall back to / as the working folder instead
    // of failing the start.
    fs::remove_all(account.Home());
    ASSERT_TRUE(launcher.Start(script.Path(), ",x", account.Name()));
    const auto report = script.WaitReport();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->workingFolder, "/");
}

TEST_F(InstallerLauncherAccount, ProgramThatCannotBeExecutedIsReported)
{
    // The exec runs as the account: a folder only root may enter hides the
    // program from it.
    TempFolder closed;
    ::chmod(closed.Path().c_str(), 0700);
    const std::string hidden = closed.Path() + "/KIVInstall";
    fs::copy_file(script.Path(), hidden);
    TempFolder open;
    ::chmod(open.Path().c_str(), 0755);
    const std::string plainFile = open.Path() + "/KIVInstall";
    WriteWholeFile(plainFile, "#!/bin/sh\n");
    ::chmod(plainFile.c_str(), 0644);

    struct Case {
        const char* what;
        std::string program;
        int error;
    };
    // The expected errors: ENOENT for a missing file, and EACCES both for a 0644 file and for a
    // program inside the 0700 folder that the account cannot enter.
    const Case cases[] = {
        {"missing", open.Path() + "/none", ENOENT},
        {"not executable", plainFile, EACCES},
        {"in a folder the account cannot enter", hidden, EACCES},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(launcher.Start(c.program, ",x", account.Name())) << c.what;
        EXPECT_EQ(launcher.LastFailure(), Failure::Exec) << c.what;
        EXPECT_EQ(launcher.LastError(), c.error) << c.what;
    }
    // An empty program path must also fail; only the result is checked here, not its failure kind.
    EXPECT_FALSE(launcher.Start("", ",x", account.Name()));
    EXPECT_FALSE(script.Ran());
}
