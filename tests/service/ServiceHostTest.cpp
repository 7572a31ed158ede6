// The KIV program's life: one instance per service name, the stop paths,
// the service manager's notifications, and install/uninstall through a
// stand-in systemctl in a temporary unit folder.
#include "KivInstance.h"
#include "NotifySocket.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <thread>

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

// Builds the smallest settings file that names the service; for example "X" becomes
// "[KIV]\nServiceName=X\n".
std::string IniWithName(const std::string& name)
{
    return "[KIV]\nServiceName=" + name + "\n";
}

// A KIV copy with a service name of its own and a notification socket that
// tells when it runs.
struct RunningService {
    // Members are initialised in declaration order, so kiv already exists when notify binds its
    // socket inside kiv.Folder(). name is also set before the body writes it into KIV.ini.
    explicit RunningService(const std::string& stem) : name(UniqueServiceName(stem)), notify(kiv.Folder())
    {
        kiv.WriteIni(IniWithName(name));
    }

    pid_t Start(const std::vector<std::string>& args = {"-process"})
    {
        // NOTIFY_SOCKET points the program to this test's socket, so its READY=1 and STOPPING=1
        // arrive in notify.
        pid = kiv.Start(args, {{"NOTIFY_SOCKET", notify.Path()}});
        return pid;
    }

    KivInstance kiv;
    std::string name;
    NotifySocket notify;
    pid_t pid = -1;
};

TEST(ServiceHost, RunsFromAnEmptyFolderAndStopsOnStopCommand)
{
    // No KIV.ini at all: the service is called "KIV".
    KivInstance kiv;
    NotifySocket notify(kiv.Folder());
    const pid_t pid = kiv.Start({"-process"}, {{"NOTIFY_SOCKET", notify.Path()}});
    // WaitFor's default limit is 20 s. On a timeout the program's error output is shown.
    ASSERT_TRUE(notify.WaitFor("READY=1")) << kiv.Stderr();

    // Exit code 0 from -stop means a running instance was found and told to stop. WaitExit then
    // expects that instance to exit cleanly with 0.
    EXPECT_EQ(kiv.Run({"-stop"}), 0) << kiv.Stderr();
    EXPECT_EQ(kiv.WaitExit(pid, std::chrono::seconds(10)), 0);
    // STOPPING=1 is sent before the process exits and waits in the socket's queue, so a short
    // limit is enough.
    EXPECT_TRUE(notify.WaitFor("STOPPING=1", std::chrono::seconds(1)));
}

TEST(ServiceHost, SecondInstanceOfTheSameNameEndsAtOnce)
{
    RunningService first("KIVTwice");
    first.Start();
    ASSERT_TRUE(first.notify.WaitFor("READY=1"));

    // A copy in another folder with the same name, and the same copy again.
    KivInstance other;
    other.WriteIni(IniWithName(first.name));
    // A copy in another folder with the same service name exits with code 1. The service name
    // decides who may run, not the folder.
    const auto second = other.Run({"-process"});
    EXPECT_EQ(second, 1);
    EXPECT_THAT(other.Stderr(), HasSubstr("already running"));
    // Starting the running copy again with -start is refused the same way.
    EXPECT_EQ(first.kiv.Run({"-start"}), 1);

    EXPECT_EQ(first.kiv.Run({"-stop"}), 0);
    EXPECT_EQ(first.kiv.WaitExit(first.pid), 0);
}

TEST(ServiceHost, DifferentNamesRunSideBySideAndStopSeparately)
{
    RunningService a("KIVSideA");
    RunningService b("KIVSideB");
    a.Start();
    b.Start();
    ASSERT_TRUE(a.notify.WaitFor("READY=1"));
    ASSERT_TRUE(b.notify.WaitFor("READY=1"));

    EXPECT_EQ(a.kiv.Run({"-stop"}), 0);
    EXPECT_EQ(a.kiv.WaitExit(a.pid, std::chrono::seconds(10)), 0);
    // b is untouched by a's stop.
    EXPECT_FALSE(b.kiv.WaitExit(b.pid, std::chrono::milliseconds(1500)).has_value());
    EXPECT_EQ(b.kiv.Run({"-stop"}), 0);
    EXPECT_EQ(b.kiv.WaitExit(b.pid, std::chrono::seconds(10)), 0);
}

TEST(ServiceHost, TerminationSignalsStopCleanly)
{
    // Each signal gets a fresh RunningService and with it a fresh unique name, folder and socket.
    for (const int signal : {SIGTERM, SIGINT}) {
        RunningService s("KIVSignal");
        s.Start();
        ASSERT_TRUE(s.notify.WaitFor("READY=1")) << "signal " << signal;
        ::kill(s.pid, signal);
        EXPECT_EQ(s.kiv.WaitExit(s.pid, std::chrono::seconds(10)), 0) << "signal " << signal;
        EXPECT_TRUE(s.notify.WaitFor("STOPPING=1", std::chrono::seconds(1))) << "signal " << signal;
        // The name is free again at once: a new instance starts.
        s.notify.Clear();
        s.Start();
        EXPECT_TRUE(s.notify.WaitFor("READY=1")) << "signal " << signal;
        ::kill(s.pid, SIGTERM);
        EXPECT_EQ(s.kiv.WaitExit(s.pid, std::chrono::seconds(10)), 0);
    }
}

TEST(ServiceHost, CrashedInstanceDoesNotBlockTheNextOne)
{
    RunningService s("KIVCrash");
    s.Start();
    ASSERT_TRUE(s.notify.WaitFor("READY=1"));
    ::kill(s.pid, SIGKILL);
    // WaitExit reports a death by signal as the negative signal number, for example -9 for
    // SIGKILL.
    EXPECT_EQ(s.kiv.WaitExit(s.pid), -SIGKILL);

    // A stop made while nothing runs must not end the next instance.
    s.kiv.Run({"-stop"});
    s.notify.Clear();
    const pid_t pid = s.Start();
    ASSERT_TRUE(s.notify.WaitFor("READY=1"));
    // Surviving 2.5 s shows that no stop request was left over from the earlier call.
    EXPECT_FALSE(s.kiv.WaitExit(pid, std::chrono::milliseconds(2500)).has_value());
    EXPECT_EQ(s.kiv.Run({"-stop"}), 0);
    EXPECT_EQ(s.kiv.WaitExit(pid, std::chrono::seconds(10)), 0);
}

TEST(ServiceHost, StopWithoutARunningInstanceFails)
{
    KivInstance kiv;
    kiv.WriteIni(IniWithName(UniqueServiceName("KIVIdle")));
    // With nothing running under this name, -stop exits with 1 and says so on stderr.
    EXPECT_EQ(kiv.Run({"-stop"}), 1);
    EXPECT_THAT(kiv.Stderr(), HasSubstr("is not running"));
}

TEST(ServiceHost, SettingsAreTakenFromTheProgramFolder)
{
    RunningService s("KIVFolder");
    TempFolder elsewhere;
    // A KIV.ini in the working directory names another service.
    WriteWholeFile(elsewhere.Path() + "/KIV.ini", IniWithName(s.name + "-wrong"));
    // The third argument is the working directory, which holds a KIV.ini that names another
    // service.
    s.pid = s.kiv.Start({"-process"}, {{"NOTIFY_SOCKET", s.notify.Path()}}, elsewhere.Path());
    ASSERT_TRUE(s.notify.WaitFor("READY=1"));
    // Stopping by the program folder's name works.
    EXPECT_EQ(s.kiv.Run({"-stop"}, {}, elsewhere.Path()), 0);
    EXPECT_EQ(s.kiv.WaitExit(s.pid, std::chrono::seconds(10)), 0);
}

// A stand-in for systemctl that records its arguments, one call a line, and
// exits with the code found in its folder's "exitcode" file (0 without it).
class FakeSystemd {
public:
    // The script paths are wrapped in single quotes inside the script, and chmod 0755 makes the
    // script runnable.
    FakeSystemd()
    {
        fs::create_directory(UnitDir());
        const std::string script = folder_.Path() + "/systemctl";
        // Each call appends its arguments as one line, for example "enable X.service", to
        // calls.log.
        WriteWholeFile(script, "#!/bin/sh\n"
                               "echo \"$*\" >> '" + LogPath() + "'\n"
                               "code=0\n"
                               "[ -f '" + folder_.Path() + "/exitcode' ] && code=$(cat '" + folder_.Path() + "/exitcode')\n"
                               "exit $code\n");
        ::chmod(script.c_str(), 0755);
    }

    std::map<std::string, std::string> Env() const
    {
        // These two variables point the program at this folder's unit directory and at the fake
        // systemctl.
        return {{"KIV_UNIT_DIR", UnitDir()}, {"KIV_SYSTEMCTL", folder_.Path() + "/systemctl"}};
    }
    std::string UnitDir() const { return folder_.Path() + "/units"; }
    std::string LogPath() const { return folder_.Path() + "/calls.log"; }
    std::string Calls() const { return ReadWholeFile(LogPath()); }
    // The code is read again on every later call, so from now on every systemctl call fails with
    // it.
    void FailWith(int code) const { WriteWholeFile(folder_.Path() + "/exitcode", std::to_string(code)); }

private:
    TempFolder folder_;
};

TEST(ServiceInstall, WritesAndEnablesTheUnitOnce)
{
    KivInstance kiv;
    FakeSystemd systemd;
    const std::string name = UniqueServiceName("KIVUnit");
    // The percent sign in DisplayName checks escaping: the unit must hold "%%", because systemd
    // reads % as the start of a specifier.
    kiv.WriteIni("[KIV]\nServiceName=" + name + "\nDisplayName=Serial bridge 100%\n");

    ASSERT_EQ(kiv.Run({"-install"}, systemd.Env()), 0) << kiv.Stderr();
    const std::string unitPath = systemd.UnitDir() + "/" + name + ".service";
    const std::string unit = ReadWholeFile(unitPath);
    EXPECT_THAT(unit, HasSubstr("Description=Serial bridge 100%%\n"));
    EXPECT_THAT(unit, HasSubstr("ExecStart=\"" + kiv.Program() + "\"\n"));
    EXPECT_THAT(unit, HasSubstr("Type=notify\n"));
    EXPECT_THAT(unit, HasSubstr("Restart=no\n"));
    EXPECT_THAT(unit, HasSubstr("WantedBy=multi-user.target\n"));
    EXPECT_EQ(systemd.Calls(), "daemon-reload\nenable " + name + ".service\n");

    // Installing again changes nothing and succeeds.
    WriteWholeFile(unitPath, "edited by hand\n");
    // A second install keeps the hand-edited unit and makes no further systemctl calls, so the log
    // is the same as after the first install.
    EXPECT_EQ(kiv.Run({"-install"}, systemd.Env()), 0);
    EXPECT_EQ(ReadWholeFile(unitPath), "edited by hand\n");
    EXPECT_EQ(systemd.Calls(), "daemon-reload\nenable " + name + ".service\n");
}

TEST(ServiceInstall, EmptyServiceNameKeepsTheDefault)
{
    KivInstance kiv;
    FakeSystemd systemd;
    kiv.WriteIni("[KIV]\nServiceName=\nDisplayName=\n");
    ASSERT_EQ(kiv.Run({"-install"}, systemd.Env()), 0) << kiv.Stderr();
    // An empty ServiceName falls back to "KIV", and an empty DisplayName falls back to "Tamolink".
    EXPECT_THAT(ReadWholeFile(systemd.UnitDir() + "/KIV.service"), HasSubstr("Description=Tamolink\n"));
}

TEST(ServiceInstall, FailedEnableLeavesNoUnitBehind)
{
    KivInstance kiv;
    FakeSystemd systemd;
    const std::string name = UniqueServiceName("KIVNoEnable");
    kiv.WriteIni(IniWithName(name));
    systemd.FailWith(1);
    // The failing systemctl makes install exit with 1, and the unit file it wrote is removed
    // again.
    EXPECT_EQ(kiv.Run({"-install"}, systemd.Env()), 1);
    EXPECT_THAT(kiv.Stderr(), HasSubstr("cannot install service"));
    EXPECT_FALSE(fs::exists(systemd.UnitDir() + "/" + name + ".service"));
}

TEST(ServiceInstall, NameThatCannotBeAUnitIsRefused)
{
    KivInstance kiv;
    FakeSystemd systemd;
    // A name holding a slash, dots and a space is refused before any file is written or any
    // systemctl call is made.
    kiv.WriteIni("[KIV]\nServiceName=../evil name\n");
    EXPECT_EQ(kiv.Run({"-install"}, systemd.Env()), 1);
    EXPECT_THAT(kiv.Stderr(), HasSubstr("cannot name a systemd unit"));
    EXPECT_TRUE(fs::is_empty(systemd.UnitDir()));
    EXPECT_EQ(systemd.Calls(), "");
}

TEST(ServiceInstall, WithoutSystemdInstallSaysSo)
{
    // sd_booted above 0 means systemd runs here; this test needs a machine without it.
    if (sd_booted() > 0)
        GTEST_SKIP() << "systemd runs on this machine";
    KivInstance kiv;
    kiv.WriteIni(IniWithName(UniqueServiceName("KIVNoSystemd")));
    // No KIV_SYSTEMCTL is given, so the program has to detect on its own that systemd is missing.
    EXPECT_EQ(kiv.Run({"-install"}, {{"KIV_UNIT_DIR", kiv.Folder()}}), 1);
    EXPECT_THAT(kiv.Stderr(), HasSubstr("systemd is not running"));
}

TEST(ServiceInstall, UninstallStopsDisablesAndRemoves)
{
    RunningService s("KIVRemove");
    FakeSystemd systemd;
    ASSERT_EQ(s.kiv.Run({"-install"}, systemd.Env()), 0);
    // An instance that runs outside the manager is stopped as well.
    s.Start();
    ASSERT_TRUE(s.notify.WaitFor("READY=1"));

    // Both switches: "-uninstall" is looked for first.
    EXPECT_EQ(s.kiv.Run({"-install", "-uninstall"}, systemd.Env()), 0) << s.kiv.Stderr();
    EXPECT_EQ(s.kiv.WaitExit(s.pid, std::chrono::seconds(10)), 0);
    const std::string unit = s.name + ".service";
    EXPECT_FALSE(fs::exists(systemd.UnitDir() + "/" + unit));
    // The log holds install's two calls followed by uninstall's stop, disable and daemon-reload,
    // in that order.
    EXPECT_EQ(systemd.Calls(), "daemon-reload\nenable " + unit + "\nstop " + unit + "\ndisable " + unit +
                                   "\ndaemon-reload\n");

    // A second uninstall finds no unit and exits with 1.
    EXPECT_EQ(s.kiv.Run({"-uninstall"}, systemd.Env()), 1);
    EXPECT_THAT(s.kiv.Stderr(), HasSubstr("is not installed"));
}

TEST(ServiceDispatch, PlainStartHandsAnInstalledServiceToTheManager)
{
    KivInstance kiv;
    FakeSystemd systemd;
    const std::string name = UniqueServiceName("KIVPlain");
    kiv.WriteIni(IniWithName(name));
    ASSERT_EQ(kiv.Run({"-install"}, systemd.Env()), 0);
    // With no switch and a unit installed, the program asks systemctl to start the unit instead of
    // running itself.
    EXPECT_EQ(kiv.Run({}, systemd.Env()), 0);
    EXPECT_THAT(systemd.Calls(), HasSubstr("start " + name + ".service\n"));
}

TEST(ServiceDispatch, PlainStartRunsInTheForegroundWithoutAUnit)
{
    KivInstance kiv;
    FakeSystemd systemd;
    kiv.WriteIni(IniWithName(UniqueServiceName("KIVForeground")));
    // Start returns at once with the child's pid, and there is no notification socket to say when
    // the child is ready.
    const pid_t pid = kiv.Start({}, systemd.Env()); // not started by the manager, no unit installed

    // It runs in this process until stopped: its stop event appears.
    std::optional<int> stop;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // -stop fails until the foreground instance runs, so it is retried every 20 ms for up to 20 s.
    // stop keeps the last exit code.
    while (std::chrono::steady_clock::now() < deadline && (stop = kiv.Run({"-stop"})) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(stop, 0);
    EXPECT_EQ(kiv.WaitExit(pid, std::chrono::seconds(10)), 0);
    // An empty log shows the foreground run never called systemctl.
    EXPECT_EQ(systemd.Calls(), "");
}

TEST(ServiceDispatch, StopIsLookedForBeforeProcess)
{
    RunningService s("KIVOrder");
    s.Start();
    ASSERT_TRUE(s.notify.WaitFor("READY=1"));
    // Given both switches, the program stops the running instance instead of starting a second
    // one.
    EXPECT_EQ(s.kiv.Run({"-process", "-stop"}), 0);
    EXPECT_EQ(s.kiv.WaitExit(s.pid, std::chrono::seconds(10)), 0);
}

TEST(ServiceDispatch, StartedByTheManagerItRunsAndReports)
{
    RunningService s("KIVManaged");
    // With no switch but NOTIFY_SOCKET set, the program runs and reports as a managed service
    // without calling systemctl.
    s.Start({});
    ASSERT_TRUE(s.notify.WaitFor("READY=1"));
    ::kill(s.pid, SIGTERM);
    EXPECT_EQ(s.kiv.WaitExit(s.pid, std::chrono::seconds(10)), 0);
    EXPECT_TRUE(s.notify.WaitFor("STOPPING=1", std::chrono::seconds(1)));
}

} // namespace
