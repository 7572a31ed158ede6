// kivctl, the operators' command-line client, run as a program against the
// real KIV program over loopback: pseudo-terminals pinned as COM1 (enabled)
// and COM2 (not enabled), the effects seen on the terminals, in KIV.ini and
// in what the tool prints and returns.
#include "AdminPassword.h"
#include "KivInstance.h"
#include "NotifySocket.h"
#include "PtyPair.h"
#include "TcpPeer.h"
#include "UdpPeer.h"
#include "UpgradeRequest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Outcome of one kivctl run. exitCode stays -1 when the run was killed at the limit, ended by a
// signal, or never started because a pipe could not be made.
struct ToolResult {
    int exitCode = -1; // -1: killed at the time limit
    std::string out;
    std::string err;
    // Wall time from just before the fork until the child was reaped. The timeout tests compare it
    // against lower and upper bounds.
    std::chrono::milliseconds elapsed{0};
};

// Runs kivctl with the arguments, stdin from /dev/null, and collects both
// outputs; the process is killed when it outlives the limit.
ToolResult RunKivctl(const std::vector<std::string>& args, std::chrono::milliseconds limit = 30s)
{
    ToolResult result;
    int outPipe[2];
    int errPipe[2];
    // O_CLOEXEC keeps the pipe ends out of the executed tool. The dup2 copies on descriptors 1 and
    // 2 do not carry that flag, so only those survive exec. Otherwise a stray write end would keep
    // the parent from ever seeing end of file.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
        return result;
    std::vector<char*> argv;
    std::string program = KIVCTL_PROGRAM;
    argv.push_back(program.data());
    // argv holds pointers into program and copies, so both must stay alive until execv. Copying
    // args gives writable buffers without touching the caller's const strings.
    std::vector<std::string> copies = args;
    for (auto& arg : copies)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_RDONLY);
        ::dup2(devNull, 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        // No controlling terminal: a prompt for a secret fails instead of waiting.
        ::setsid();
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // Both pipes are drained together so the tool cannot block on a full stderr pipe while stdout
    // is being read, or the other way round.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    // open counts the pipes not yet at end of file. The loop ends only when every process holding
    // a write end has closed it or exited.
    int open = 2;
    bool killed = false;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(start + limit - Clock::now());
        // Once the limit has passed, the child is killed exactly once. Later polls wait up to a
        // second each until both pipes report end of file.
        if (left.count() <= 0 && !killed) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
        // EINTR just goes round the loop again. Any other poll failure stops collecting, and the
        // waitpid below still reaps the child.
        if (::poll(fds, 2, killed ? 1000 : static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP is accepted too, so a pipe whose writer has gone is read once more to get
            // the 0 that marks end of file.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            // A read of 0, or an error, closes that pipe and sets its fd to -1, which poll ignores
            // from then on.
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // Closes any pipe still open after a poll failure broke the loop early.
    for (auto& f : fds)
        if (f.fd >= 0)
            ::close(f.fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    // A killed run keeps exitCode -1, even if the tool happened to exit normally just before the
    // kill.
    if (!killed && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

std::string Describe(const ToolResult& r)
{
    // Failure text for assertions. The tool's outputs normally end in a newline, so "stderr:"
    // starts on a line of its own.
    return "exit " + std::to_string(r.exitCode) + "\nstdout:\n" + r.out + "stderr:\n" + r.err;
}

std::size_t LineCount(const std::string& text)
{
    // Counts newline characters, so a "one line" check means exactly one '\n'. For example,
    // "kivctl: x\n" gives 1 and "a\nb" also gives 1.
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Polls every 20 ms and returns false once the limit has passed with the condition still false.
// The condition is evaluated at least once, even with a zero limit.
template <class F>
bool WaitUntil(F condition, std::chrono::milliseconds limit = 20s)
{
    const auto end = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The line of KIV.ini holding the key in the section; empty when absent.
std::string IniLine(const std::string& path, const std::string& section, const std::string& key)
{
    const std::string text = ReadWholeFile(path);
    // Takes the first "[section]" anywhere in the text. The scan starts on the line after that
    // header and stops at the next line that begins with '['.
    std::size_t at = text.find("[" + section + "]");
    if (at == std::string::npos)
        return {};
    std::size_t line = text.find('\n', at);
    // For example, with "[A]\nX=1\n[B]\n", section A and key X: line is the '\n' after "[A]",
    // current becomes "X=1" and is returned. The size check stops at a final newline with nothing
    // after it.
    while (line != std::string::npos && line + 1 < text.size() && text[line + 1] != '[') {
        const std::size_t next = text.find('\n', line + 1);
        std::string current = text.substr(line + 1, next == std::string::npos ? std::string::npos : next - line - 1);
        // The carriage return is dropped so CRLF files compare the same as LF files.
        if (!current.empty() && current.back() == '\r')
            current.pop_back();
        // A prefix test that includes "=", so key "COM1" does not match a line "COM10=...".
        if (current.rfind(key + "=", 0) == 0)
            return current;
        line = next;
    }
    return {};
}

// One KIV copy with its own ports: COM1 enabled, COM2 known but not enabled.
class Kivctl : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The PtyPair members are already constructed. A failure here stops the fixture before KIV
        // is started.
        ASSERT_TRUE(com1.ok()) << com1.Error();
        ASSERT_TRUE(com2.ok()) << com2.Error();
        // Each port is merely unused at this moment; it is handed to the service through KIV.ini
        // below.
        linkPort = UnusedTcpPort();
        udpPort = UdpPeer::UnusedPort();
        destinationPort = UnusedTcpPort();
        // The INI pins COM1 and COM2 to the pseudo-terminal slaves and gives serial settings only
        // to COM1, which leaves COM2 not enabled. It points COM1's remote stream at
        // destinationPort, where nothing listens. extraIni is spliced in verbatim before
        // [Devices], so subclasses can add whole sections.
        kiv.WriteIni("[KIV]\nServiceName=" + UniqueServiceName("KIVCtl") + "\n[Link]\nPORT=" +
                     std::to_string(linkPort) + "\n[UDP]\nPORT=" + std::to_string(udpPort) +
                     "\n[Listen]\nListenBase=0\n" + extraIni + "[Devices]\nCOM1=" + com1.SlavePath() +
                     "\nCOM2=" + com2.SlavePath() + "\n[Serial Port]\nCOM1=9600,8,N,1,0,0,0,0\n[Remote Stream]\nCOM1=127.0.0.1," +
                     std::to_string(destinationPort) + ",2048,0.050000,\\01ab\\44c,30.00,0.000000,OFF,OFF,OFF\n");
        // NOTIFY_SOCKET gives the service the socket on which the test waits for "READY=1". No
        // kivctl call is made before that message arrives.
        pid = kiv.Start({"-process"}, {{"NOTIFY_SOCKET", notify.Path()}});
        ASSERT_TRUE(notify.WaitFor("READY=1")) << kiv.Stderr();
        // Readiness alone does not prove COM1 is open. The service switching the slave out of
        // canonical mode is taken as the sign that it configured the device.
        ASSERT_TRUE(WaitUntil([&] {
            termios tio{};
            return ::tcgetattr(com1.Slave(), &tio) == 0 && !(tio.c_lflag & ICANON);
        })) << "the service did not open COM1";
    }

    void TearDown() override
    {
        // pid is -1 when SetUp failed before Start, or when a test has already reaped the service
        // itself, as StopEndsTheService does. Otherwise SIGTERM must lead to exit code 0.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            EXPECT_EQ(kiv.WaitExit(pid), 0) << kiv.Stderr();
        }
    }

    // Address of the TCP link port, used by status, configure and stop. Udp() below gives the UDP
    // command port.
    std::string Link() const { return "127.0.0.1:" + std::to_string(linkPort); }
    std::string Udp() const { return "127.0.0.1:" + std::to_string(udpPort); }

    // Set by subclasses before they call Kivctl::SetUp. It is pasted into KIV.ini as is, so it
    // must end with a newline.
    std::string extraIni;
    PtyPair com1;
    PtyPair com2;
    KivInstance kiv;
    // Members initialize in declaration order, so kiv and its folder exist before the notify
    // socket is made inside that folder.
    NotifySocket notify{kiv.Folder()};
    std::uint16_t linkPort = 0;
    std::uint16_t udpPort = 0;
    std::uint16_t destinationPort = 0;
    pid_t pid = -1;
};

// The row of a port in the text status: the line that starts with its name.
std::string RowOf(const std::string& status, const std::string& name)
{
    // Walks the text line by line. The space after the name keeps "COM1" from matching a "COM10"
    // row. A last line without a newline is still checked, because substr clamps the npos length.
    std::size_t at = 0;
    while (at < status.size()) {
        const std::size_t end = status.find('\n', at);
        const std::string line = status.substr(at, end - at);
        if (line.rfind(name + " ", 0) == 0)
            return line;
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return {};
}

TEST_F(Kivctl, StatusShowsVersionsAndOneRowPerPort)
{
    // Text status over the link port, with the version line matched against the build's own
    // version text.
    const auto r = RunKivctl({"status", Link()});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_NE(r.out.find("KIV Version: " KIV_PROJECT_VERSION_TEXT "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("OS Version: Linux"), std::string::npos) << r.out;

    const std::string com1Row = RowOf(r.out, "COM1");
    ASSERT_FALSE(com1Row.empty()) << r.out;
    EXPECT_NE(com1Row.find("127.0.0.1:" + std::to_string(destinationPort)), std::string::npos) << com1Row;
    EXPECT_NE(com1Row.find("9600,8,N,1,0,0,0,0"), std::string::npos) << com1Row;
    // Control bytes and commas of the ID text are shown escaped.
    EXPECT_NE(com1Row.find("\\01ab\\44c"), std::string::npos) << com1Row;
    // Nothing listens on destinationPort, so depending on timing COM1 shows either idle or a
    // connect attempt.
    EXPECT_TRUE(com1Row.find("IDLE") != std::string::npos || com1Row.find("ATTEMPT CONNECT") != std::string::npos)
        << com1Row;
    const std::string com2Row = RowOf(r.out, "COM2");
    // COM2 has a device but no serial settings, so it must be listed as not enabled.
    EXPECT_NE(com2Row.find("Not Enabled"), std::string::npos) << r.out;
}

TEST_F(Kivctl, StatusCountsBytesWrittenToThePortAsTx)
{
    const std::string data = "twelve bytes";
    // Twelve bytes written over UDP reach the device side of COM1 and count as tx. The three bytes
    // then sent from the device side count as rx.
    const auto write = RunKivctl({"udp", Udp(), "write", "COM1", data});
    ASSERT_EQ(write.exitCode, 0) << Describe(write);
    ASSERT_EQ(com1.Receive(data.size()), std::vector<std::uint8_t>(data.begin(), data.end()));
    ASSERT_TRUE(com1.Send({'x', 'y', 'z'}));

    // The device's three bytes are counted as read once the worker took them.
    ToolResult r;
    // Each try runs a fresh status. The comma after the count keeps "rx":30 from matching.
    EXPECT_TRUE(WaitUntil([&] {
        r = RunKivctl({"status", Link(), "--json"});
        return r.out.find("\"rx\":3,") != std::string::npos;
    })) << Describe(r);
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_EQ(r.out.front(), '{');
    // The JSON output is one object followed by a single newline.
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "}\n");
    EXPECT_NE(r.out.find("\"version\":\"" KIV_PROJECT_VERSION_TEXT "\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"name\":\"COM1\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"tx\":" + std::to_string(data.size()) + ","), std::string::npos) << r.out;
    // In the JSON string each backslash of the already escaped ID text is escaped once more.
    EXPECT_NE(r.out.find("\"id\":\"\\\\01ab\\\\44c\""), std::string::npos) << r.out;
    // Only COM2 is not enabled here, so this finds COM2's entry.
    EXPECT_NE(r.out.find("\"status\":\"Not Enabled\""), std::string::npos) << r.out;
}

TEST_F(Kivctl, ConfigureEnablesAndDisablesPortsInTheSettingsFile)
{
    // Four serial fields are given, and the stored line gets zeros for the remaining four, as the
    // expected value shows.
    auto r = RunKivctl({"configure", Link(), "COM2", "--enable", "--serial", "19200,7,E,2"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    // The settings file changes by the time the tool exits 0. The device itself is opened later,
    // hence the wait that follows.
    EXPECT_EQ(IniLine(kiv.IniPath(), "Serial Port", "COM2"), "COM2=19200,7,E,2,0,0,0,0");
    // The service opens the device on its own time after the reply.
    EXPECT_TRUE(WaitUntil([&] { return com2.OutputSpeed() == 19200u; })) << com2.OutputSpeed();

    // Lower-case port names are accepted. Disabling removes COM1's line from [Serial Port]
    // entirely, so IniLine returns an empty string.
    r = RunKivctl({"configure", Link(), "com1", "--disable"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(IniLine(kiv.IniPath(), "Serial Port", "COM1"), "");
    const auto status = RunKivctl({"status", Link()});
    EXPECT_NE(RowOf(status.out, "COM1").find("Not Enabled"), std::string::npos) << status.out;
    EXPECT_EQ(RowOf(status.out, "COM2").find("Not Enabled"), std::string::npos) << status.out;
}

TEST_F(Kivctl, ConfigureChangesDestinationFieldsKeepingTheOthers)
{
    // Only the named fields change: host, port, the ID, the keepalive flag and the delay, shown as
    // 0.250000. The 2048, 0.050000 and 30.00 from SetUp stay in their places.
    const auto r = RunKivctl({"configure", Link(), "COM1", "--host", "localhost", "--port", "4321", "--id",
                              "\\02x", "--keepalive", "on", "--delay", "0.25"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(IniLine(kiv.IniPath(), "Remote Stream", "COM1"),
              "COM1=localhost,4321,2048,0.050000,\\02x,30.00,0.250000,ON,OFF,OFF");
    // The serial settings were not touched.
    EXPECT_EQ(IniLine(kiv.IniPath(), "Serial Port", "COM1"), "COM1=9600,8,N,1,0,0,0,0");
}

TEST_F(Kivctl, ConfigureOfAPortTheServiceDoesNotHaveFails)
{
    // COM7 passes the command-line checks that refuse COM0 and COM192 with exit 2, but the service
    // has no such port, so the result is exit 1 with a single line naming it.
    const auto r = RunKivctl({"configure", Link(), "COM7", "--enable"});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_EQ(LineCount(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find("COM7"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
}

TEST_F(Kivctl, StopEndsTheService)
{
    const auto r = RunKivctl({"stop", Link()});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    // The service must exit 0 on its own. Setting pid to -1 keeps TearDown from signalling a
    // reaped pid, and a later status must fail to connect.
    EXPECT_EQ(kiv.WaitExit(pid), 0) << kiv.Stderr();
    pid = -1;
    const auto after = RunKivctl({"status", Link()});
    EXPECT_EQ(after.exitCode, 1) << Describe(after);
}

TEST_F(Kivctl, UdpVersionPrintsTheServicesVersion)
{
    const auto r = RunKivctl({"udp", Udp(), "version"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(r.out, KIV_PROJECT_VERSION_TEXT "\n");
}

TEST_F(Kivctl, UdpWriteSendsTextOrHexBytesToThePort)
{
    auto r = RunKivctl({"udp", Udp(), "write", "COM1", "hello"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(com1.Receive(5), (std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}));

    // --hex accepts bytes separated by spaces, colons or nothing; "00 02:03ff" yields the four
    // bytes checked below.
    r = RunKivctl({"udp", Udp(), "write", "COM1", "--hex", "00 02:03ff"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(com1.Receive(4), (std::vector<std::uint8_t>{0x00, 0x02, 0x03, 0xFF}));
}

TEST_F(Kivctl, UdpBaudSetsTheLiveRate)
{
    const auto r = RunKivctl({"udp", Udp(), "baud", "COM1", "115200"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    // The new rate shows as the pseudo-terminal's output speed and is polled, because the service
    // applies it after the tool has returned.
    EXPECT_TRUE(WaitUntil([&] { return com1.OutputSpeed() == 115200u; })) << com1.OutputSpeed();
}

class KivctlHeartbeat : public Kivctl {
protected:
    void SetUp() override
    {
        // listenPort is picked before Kivctl::SetUp so that the [Ping] section points the
        // service's heartbeats at it. PERIOD=0.5 puts several beats into each listening window
        // below.
        listenPort = UdpPeer::UnusedPort();
        extraIni = "[Ping]\nHOST=127.0.0.1\nPORT=" + std::to_string(listenPort) + "\nPERIOD=0.5\n";
        Kivctl::SetUp();
    }
    std::uint16_t listenPort = 0;
};

TEST_F(KivctlHeartbeat, ListsTheServiceHeard)
{
    // Listening 1.6 s at a 0.5 s period leaves room for several heartbeats. The elapsed bound
    // checks that the tool stops after --seconds instead of running on.
    const auto r = RunKivctl({"heartbeats", "--port", std::to_string(listenPort), "--seconds", "1.6", "--json"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_NE(r.out.find("{\"address\":\"127.0.0.1\",\"linkPort\":" + std::to_string(linkPort) + ","),
              std::string::npos)
        << r.out;
    EXPECT_LT(r.elapsed, 10s);

    // The same listen in text form, where each service is one line with address and link port.
    const auto text = RunKivctl({"heartbeats", "--port", std::to_string(listenPort), "--seconds", "1.2"});
    ASSERT_EQ(text.exitCode, 0) << Describe(text);
    EXPECT_NE(text.out.find("127.0.0.1  link port " + std::to_string(linkPort)), std::string::npos) << text.out;
}

// Command lines the tool refuses before it talks to anyone: exit 2, a
// first line naming the fault, then the usage.
TEST(KivctlUsage, RefusesMalformedCommandLines)
{
    // Each case pairs a command line with text that must appear in the first stderr line. Ports 0
    // and 65536 lie outside the TCP range, and an empty INI_FILE counts as missing.
    const struct {
        std::vector<std::string> args;
        const char* named;
    } cases[] = {
        {{}, "no command"},
        {{"frobnicate"}, "frobnicate"},
        {{"status"}, "HOST"},
        {{"status", "a:b:c"}, "a:b:c"},
        {{"status", "host:0"}, "host:0"},
        {{"status", "host:65536"}, "65536"},
        {{"status", ":3002"}, ":3002"},
        {{"status", "host", "extra"}, "extra"},
        {{"status", "host", "--bogus"}, "--bogus"},
        {{"status", "host", "--timeout", "soon"}, "--timeout"},
        {{"configure", "host", "COM0", "--enable"}, "COM0"},
        {{"configure", "host", "COM192", "--enable"}, "COM192"},
        {{"configure", "host", "LPT1", "--enable"}, "LPT1"},
        {{"configure", "host", "COM1"}, "nothing to change"},
        {{"configure", "host", "COM1", "--enable", "--disable"}, "--disable"},
        {{"configure", "host", "COM1", "--serial", "9600,9,N,1"}, "data bits"},
        {{"configure", "host", "COM1", "--serial", "9600,8,X,1"}, "parity"},
        {{"configure", "host", "COM1", "--serial", "fast"}, "--serial"},
        {{"configure", "host", "COM1", "--port", "70000"}, "--port"},
        {{"configure", "host", "COM1", "--block", "0"}, "--block"},
        {{"configure", "host", "COM1", "--timeout", "-1"}, "--timeout"},
        {{"configure", "host", "COM1", "--keepalive", "yes"}, "--keepalive"},
        {{"configure", "host", "COM1", "--host", "a,b"}, "a,b"},
        {{"configure", "host", "COM1", "--port"}, "--port"},
        {{"configure", "host", "COM1", "--enable=1"}, "--enable"},
        {{"udp", "host", "baud", "COM1", "1234"}, "1234"},
        {{"udp", "host", "rts", "COM1", "up"}, "up"},
        {{"udp", "host", "write", "COM1", "--hex", "0g"}, "--hex"},
        {{"udp", "host", "reboot"}, "reboot"},
        {{"upgrade", "host", "--installer", "a|b", "--user", "u", "--new-service", "s", "--new-console", "c"},
         "--installer"},
        {{"upgrade", "host", "--installer", "i", "--user", "u,v", "--new-service", "s", "--new-console", "c"},
         "--user"},
        {{"upgrade", "host", "--installer", "i", "--user", "u", "--new-service", "s"}, "--new-console"},
        {{"heartbeats", "--seconds", "x"}, "--seconds"},
        {{"set-password"}, "INI_FILE"},
        {{"set-password", "KIV_Status.ini", "other.ini"}, "other.ini"},
        {{"set-password", "KIV_Status.ini", "--bogus"}, "--bogus"},
        {{"set-password", ""}, "INI_FILE"},
    };
    for (const auto& c : cases) {
        // The rebuilt command line is only used to label failure messages.
        std::string line = "kivctl";
        for (const auto& a : c.args)
            line += " " + a;
        // Every address here is refused before any connection, so the default limit is never
        // reached.
        const auto r = RunKivctl(c.args);
        EXPECT_EQ(r.exitCode, 2) << line << "\n" << Describe(r);
        // Everything up to the first newline, or all of err when it has none.
        const std::string first = r.err.substr(0, r.err.find('\n'));
        EXPECT_EQ(first.rfind("kivctl: ", 0), 0u) << line << "\n" << r.err;
        EXPECT_NE(first.find(c.named), std::string::npos) << line << "\n" << r.err;
        EXPECT_NE(r.err.find("usage: kivctl"), std::string::npos) << line << "\n" << r.err;
        EXPECT_TRUE(r.out.empty()) << line << "\n" << r.out;
    }
}

TEST(KivctlUsage, HelpAndVersionGoToStdout)
{
    for (const char* command : {"status", "configure", "stop", "udp", "upgrade", "heartbeats", "set-password"}) {
        const auto r = RunKivctl({command, "--help"});
        EXPECT_EQ(r.exitCode, 0) << command;
        // Each command's help starts with its own usage line on stdout and exits 0, unlike the
        // exit 2 of a refusal.
        EXPECT_EQ(r.out.rfind(std::string("usage: kivctl ") + command, 0), 0u) << r.out;
    }
    const auto version = RunKivctl({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "kivctl " KIV_PROJECT_VERSION_TEXT "\n");
}

TEST(KivctlUsage, RefusesAPassPhraseOnTheCommandLineWithoutEchoingIt)
{
    const std::string secret = "Sesame-7734";
    // The secret is given both as a separate argument and after '=', and it must be refused
    // without being echoed in either output.
    for (const std::vector<std::string>& args : {
             std::vector<std::string>{"upgrade", "host", "--passphrase", secret},
             std::vector<std::string>{"upgrade", "host", "--password=" + secret},
             std::vector<std::string>{"set-password", "KIV_Status.ini", "--password", secret},
         }) {
        const auto r = RunKivctl(args);
        EXPECT_EQ(r.exitCode, 2) << Describe(r);
        EXPECT_NE(r.err.find("command line"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
    }
}

// A service that is not there, or does not answer: one line, exit 1, in time.
TEST(KivctlUnreachable, RefusedConnectionIsOneLine)
{
    // An unused port gives an immediate refusal. The message is compared exactly, including the
    // system's error text.
    const std::string where = "127.0.0.1:" + std::to_string(UnusedTcpPort());
    const auto r = RunKivctl({"status", where});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_EQ(r.err, "kivctl: cannot connect to " + where + ": Connection refused\n");
    EXPECT_TRUE(r.out.empty());
}

TEST(KivctlUnreachable, SilentServiceEndsAtTheTimeLimit)
{
    // The connection succeeds but nothing is ever answered, so only the tool's own --timeout, or
    // --wait for configure, can end each run.
    TcpDestination silent; // accepts, never answers
    const std::string where = "127.0.0.1:" + std::to_string(silent.Port());
    for (const std::vector<std::string>& args : {
             std::vector<std::string>{"status", where, "--timeout", "0.5"},
             std::vector<std::string>{"stop", where, "--timeout", "0.5"},
             std::vector<std::string>{"configure", where, "COM1", "--enable", "--wait", "0.5"},
         }) {
        // The 20 s kill limit is far above the tool's 0.5 s. The 450 ms to 5 s bounds then show
        // that the tool's own timer ended the run, with room for scheduling delays.
        const auto r = RunKivctl(args, 20s);
        EXPECT_EQ(r.exitCode, 1) << args[0] << "\n" << Describe(r);
        EXPECT_EQ(LineCount(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find(where), std::string::npos) << r.err;
        EXPECT_GE(r.elapsed, 450ms);
        EXPECT_LT(r.elapsed, 5s);
    }
    // UDP to an unused port gets no reply, and the version request must give up at its timeout
    // with one line.
    const std::string udpWhere = "127.0.0.1:" + std::to_string(UdpPeer::UnusedPort());
    const auto r = RunKivctl({"udp", udpWhere, "version", "--timeout", "0.5"}, 20s);
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_EQ(LineCount(r.err), 1u) << r.err;
    EXPECT_LT(r.elapsed, 5s);
}

// The upgrade request as it leaves the tool, caught by loopback stand-ins of
// the service and opened with the pass phrase: the secrets come from files
// and never show in the tool's output.
class KivctlUpgrade : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each secret file ends in a newline, while ExpectOpens compares against the bare text, so
        // the tool must drop the line end.
        passPhraseFile = folder.Path() + "/phrase";
        passwordFile = folder.Path() + "/password";
        WriteWholeFile(passPhraseFile, std::string(kPassPhrase) + "\n");
        WriteWholeFile(passwordFile, std::string(kPassword) + "\n");
    }

    std::vector<std::string> Args(const std::string& where) const
    {
        // Elements 12 and 13 are --passphrase-file and its path; the prompt test below erases
        // exactly those two by position.
        return {"upgrade", where, "--installer", "/srv/share/KIVInstall", "--user", "operator", "--domain", "plant",
                "--new-service", "/srv/share/KIV", "--new-console", "/srv/share/KIV_Status", "--passphrase-file",
                passPhraseFile, "--password-file", passwordFile, "--timeout", "1"};
    }

    void ExpectOpens(const std::uint8_t* cipherText, std::size_t n) const
    {
        UpgradeRequest request;
        // Open decrypts with the shared phrase. Each field must come back as given, with the two
        // program paths joined by a comma, service first.
        ASSERT_EQ(UpgradeRequest::Open(cipherText, n, kPassPhrase, request), UpgradeRequest::Verdict::Accepted);
        EXPECT_EQ(request.installerPath, "/srv/share/KIVInstall");
        EXPECT_EQ(request.userId, "operator");
        EXPECT_EQ(request.domain, "plant");
        EXPECT_EQ(request.password, kPassword);
        EXPECT_EQ(request.programPaths, "/srv/share/KIV,/srv/share/KIV_Status");
    }

    static void ExpectNoSecrets(const ToolResult& r)
    {
        for (const char* secret : {kPassPhrase, kPassword}) {
            EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
            EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
        }
    }

    static constexpr const char* kPassPhrase = "shared upgrade phrase";
    static constexpr const char* kPassword = "s3cret password";
    TempFolder folder;
    std::string passPhraseFile;
    std::string passwordFile;
};

TEST_F(KivctlUpgrade, TcpRequestIsTheEncryptedTextAndTheAcknowledgementIsReported)
{
    // One run with an acknowledgement and one without. Both exit 0, and only the run without one
    // reports "no acknowledgement".
    for (const bool acknowledge : {true, false}) {
        TcpDestination service;
        std::vector<std::uint8_t> message;
        // message is written only by this thread and read after join. Accept blocks until the tool
        // connects, and WaitClosed holds the connection until the tool closes its side.
        std::thread peer([&] {
            TcpPeer connection = service.Accept();
            message = connection.ReceiveSome(10s);
            if (acknowledge)
                connection.Send(std::vector<std::uint8_t>{0x03});
            connection.WaitClosed();
        });
        const auto r = RunKivctl(Args("127.0.0.1:" + std::to_string(service.Port())));
        peer.join();
        ASSERT_EQ(r.exitCode, 0) << Describe(r);
        ASSERT_GE(message.size(), 2u);
        // A single 0x03 byte comes before the ciphertext, so at least two bytes are needed.
        EXPECT_EQ(message[0], 0x03);
        ExpectOpens(message.data() + 1, message.size() - 1);
        EXPECT_EQ(r.out.find("no acknowledgement") == std::string::npos, acknowledge) << r.out;
        ExpectNoSecrets(r);
    }
}

TEST_F(KivctlUpgrade, UdpRequestIsTheUpgradeDatagram)
{
    UdpPeer service;
    ASSERT_TRUE(service.ok());
    auto args = Args("127.0.0.1:" + std::to_string(service.Port()));
    args.push_back("--udp");
    const auto r = RunKivctl(args);
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    const auto datagram = service.Receive();
    ASSERT_TRUE(datagram);
    ASSERT_GE(datagram->bytes.size(), 4u);
    // Three fixed bytes, 0x02, '=' and 0x03, precede the ciphertext. Four bytes is therefore the
    // least a datagram with any ciphertext can have.
    EXPECT_EQ(datagram->bytes[0], 0x02);
    EXPECT_EQ(datagram->bytes[1], '=');
    EXPECT_EQ(datagram->bytes[2], 0x03);
    ExpectOpens(datagram->bytes.data() + 3, datagram->bytes.size() - 3);
    ExpectNoSecrets(r);
}

TEST_F(KivctlUpgrade, PasswordWithASeparatorIsRefusedWithoutShowingIt)
{
    // A comma in the password is refused with exit 2. The message names the password without
    // showing its text.
    WriteWholeFile(passwordFile, "pass,word\n");
    // The peer only provides a port; the refusal is expected before anything is sent.
    UdpPeer service;
    const auto r = RunKivctl(Args("127.0.0.1:" + std::to_string(service.Port())));
    EXPECT_EQ(r.exitCode, 2) << Describe(r);
    EXPECT_EQ(r.err.find("pass,word"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("password"), std::string::npos) << r.err;
}

TEST_F(KivctlUpgrade, WithoutATerminalOrFileThePromptFailsInsteadOfWaiting)
{
    // Without the pass-phrase file the tool must prompt. RunKivctl's setsid leaves it no
    // controlling terminal, so it fails on /dev/tty with exit 1 before connecting.
    auto args = Args("127.0.0.1:9");
    args.erase(args.begin() + 12, args.begin() + 14); // no --passphrase-file
    const auto r = RunKivctl(args, 20s);
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_EQ(LineCount(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find("/dev/tty"), std::string::npos) << r.err;
}

// kivctl run with a fresh pseudo-terminal as its controlling terminal (and
// stdin from /dev/null): each time a further "Enter the " prompt shows on the
// terminal, the next answer is typed. `terminal` gets what the terminal shows.
ToolResult RunKivctlOnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& answers,
                               std::string& terminal, std::chrono::milliseconds limit = 30s)
{
    ToolResult result;
    // O_NOCTTY keeps the new terminal from becoming the test process's own controlling terminal.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return result;
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        ::close(master);
        return result;
    }
    // ptsname returns static storage, so the path is copied at once.
    const std::string slavePath = ::ptsname(master);
    // Held open here too, so that the master side never reads as hung up
    // before the tool has opened the terminal or after it has closed it.
    const int ownSlave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    int outPipe[2];
    int errPipe[2];
    if (ownSlave < 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(master);
        if (ownSlave >= 0)
            ::close(ownSlave);
        return result;
    }
    std::vector<char*> argv;
    std::string program = KIVCTL_PROGRAM;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (auto& arg : copies)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        // The first terminal a session leader opens becomes its controlling one.
        const int slave = ::open(slavePath.c_str(), O_RDWR);
        // The slave is not duplicated onto 0 to 2. The tool can reach the terminal only through
        // /dev/tty, while stdout and stderr stay separate pipes.
        const int devNull = ::open("/dev/null", O_RDONLY);
        // Exit 126 marks a child that could not open its terminal or /dev/null.
        if (slave < 0 || devNull < 0)
            ::_exit(126);
        ::dup2(devNull, 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {master, POLLIN, 0}};
    std::string* sinks[3] = {&result.out, &result.err, &terminal};
    std::size_t typed = 0;
    int open = 2; // the terminal stays open on our side; the pipes close with the tool
    bool killed = false;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(start + limit - Clock::now());
        if (left.count() <= 0 && !killed) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
        if (::poll(fds, 3, killed ? 1000 : static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 3; ++i) {
            // On the master, a read of 0 or an error does not end the loop. Only the two pipes
            // count toward open.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (i < 2) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
        // Prompts are counted afresh over all terminal text each round. Searching from at + 1
        // moves past each match already found.
        std::size_t prompts = 0;
        for (std::size_t at = terminal.find("Enter the "); at != std::string::npos;
             at = terminal.find("Enter the ", at + 1))
            ++prompts;
        // An answer is typed only when a new prompt has appeared and the terminal text ends in a
        // space, that is, the prompt is fully written. For example, once "Enter the new
        // administrator password: " shows, typed goes from 0 to 1 and the first answer is sent.
        if (prompts > typed && typed < answers.size() && !terminal.empty() && terminal.back() == ' ') {
            const std::string line = answers[typed++] + "\n";
            // A short or failed write ends collection early; the child is still reaped below.
            if (::write(master, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                break;
        }
    }
    for (int i = 0; i < 2; ++i)
        if (fds[i].fd >= 0)
            ::close(fds[i].fd);
    // What the tool wrote to the terminal last.
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char rest[4096];
    for (ssize_t n; (n = ::read(master, rest, sizeof rest)) > 0;)
        terminal.append(rest, static_cast<std::size_t>(n));
    ::close(ownSlave);
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    if (!killed && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

// set-password against a console settings file in a temp folder: the hash
// written, what else of the file survives, and the refusals.
class KivctlSetPassword : public ::testing::Test {
protected:
    void SetUp() override
    {
        iniPath = folder.Path() + "/KIV_Status.ini";
        passwordFile = folder.Path() + "/password";
        WriteWholeFile(iniPath, kIni);
        WriteWholeFile(passwordFile, std::string(kPassword) + "\n");
    }

    // The file holds kIni with one PasswordHash line added to [Admin], and
    // that hash takes `password` and nothing like it; the hash.
    std::string ExpectHashOf(const std::string& password) const
    {
        const std::string text = ReadWholeFile(iniPath);
        const std::string line = IniLine(iniPath, "Admin", "PasswordHash");
        // Without a PasswordHash line, line is empty, npos + 1 wraps to 0 and hash is empty, so
        // the prefix check below fails.
        const std::string hash = line.substr(line.find('=') + 1);
        // "$y$" is the yescrypt prefix and "$6$" the SHA-512 crypt prefix; either is accepted.
        EXPECT_TRUE(hash.rfind("$y$", 0) == 0 || hash.rfind("$6$", 0) == 0) << text;
        std::string expected = kIni;
        // The expected file is kIni with the hash line inserted just before [Other], as the last
        // line of [Admin], and every other byte unchanged.
        expected.insert(expected.find("[Other]"), line + "\n");
        EXPECT_EQ(text, expected);
        EXPECT_EQ(text.find(password), std::string::npos) << text;
        const AdminPassword admin = AdminPassword::Read(iniPath);
        EXPECT_TRUE(admin.Accepts(password, 1, 1, 2000)) << hash;
        // Near misses, one character dropped and one space added, must both be rejected.
        EXPECT_FALSE(admin.Accepts(password.substr(1), 1, 1, 2000)) << hash;
        EXPECT_FALSE(admin.Accepts(password + " ", 1, 1, 2000)) << hash;
        return hash;
    }

    static constexpr const char* kPassword = "Open Sesame 42";
    static constexpr const char* kIni = "; console settings\n[Link]\nHOST=kiv-box\nPORT=3100\n\n[Admin]\n"
                                        "DayCodeYearBits=5\n[Other]\nKey=kept\n";
    TempFolder folder;
    std::string iniPath;
    std::string passwordFile;
};

TEST_F(KivctlSetPassword, WritesAHashThatTakesThePasswordAndKeepsTheRestOfTheFile)
{
    const auto r = RunKivctl({"set-password", iniPath, "--password-file", passwordFile});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(r.out, "Set the administrator password in " + iniPath + "\n");
    EXPECT_EQ(r.err, "");
    const std::string first = ExpectHashOf(kPassword);

    // A second run replaces the hash: the new password only, salted afresh.
    WriteWholeFile(passwordFile, "Open Sesame 43\r\n");
    const auto again = RunKivctl({"set-password", iniPath, "--password-file", passwordFile});
    ASSERT_EQ(again.exitCode, 0) << Describe(again);
    // A new password with a fresh salt must give a different hash, and the old password must stop
    // working.
    EXPECT_NE(ExpectHashOf("Open Sesame 43"), first);
    EXPECT_FALSE(AdminPassword::Read(iniPath).Accepts(kPassword, 1, 1, 2000));
}

TEST_F(KivctlSetPassword, CreatesAMissingSettingsFile)
{
    // A missing file in an existing folder is created holding just [Admin] and the hash line.
    const std::string fresh = folder.Path() + "/new.ini";
    const auto r = RunKivctl({"set-password", fresh, "--password-file", passwordFile});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(ReadWholeFile(fresh).rfind("[Admin]\nPasswordHash=$", 0), 0u) << ReadWholeFile(fresh);
    EXPECT_TRUE(AdminPassword::Read(fresh).Accepts(kPassword, 1, 1, 2000));
}

// Each refusal: exit 1, one line naming the trouble, the settings file as
// it was, and the password nowhere.
TEST_F(KivctlSetPassword, RefusesWithOneLineAndLeavesTheFileAlone)
{
    // A directory named like a settings file, which the tool must refuse to write.
    const std::string folderAsFile = folder.Path() + "/folder.ini";
    ASSERT_EQ(::mkdir(folderAsFile.c_str(), 0700), 0);
    const std::string emptyFile = folder.Path() + "/empty";
    WriteWholeFile(emptyFile, "");
    const std::string blankLine = folder.Path() + "/blank";
    WriteWholeFile(blankLine, "\nsecond line\n");
    const std::string withNul = folder.Path() + "/nul";
    // The length is given because the literal contains a NUL, where the const char* constructor
    // would stop.
    WriteWholeFile(withNul, std::string("Open\0Sesame\n", 12));
    const struct {
        const char* what;
        std::string ini;
        std::vector<std::string> extra;
        const char* named;
    } cases[] = {
        {"empty password file", iniPath, {"--password-file", emptyFile}, "empty"},
        {"empty first line", iniPath, {"--password-file", blankLine}, "empty"},
        {"NUL in the password", iniPath, {"--password-file", withNul}, "NUL"},
        {"missing password file", iniPath, {"--password-file", folder.Path() + "/none"}, "/none"},
        {"no terminal and no file", iniPath, {}, "/dev/tty"},
        {"folder missing", folder.Path() + "/no/such/KIV_Status.ini", {"--password-file", passwordFile},
         "/no/such/KIV_Status.ini"},
        {"settings file is a folder", folderAsFile, {"--password-file", passwordFile}, "folder.ini"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"set-password", c.ini};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto r = RunKivctl(args);
        EXPECT_EQ(r.exitCode, 1) << c.what << "\n" << Describe(r);
        EXPECT_EQ(LineCount(r.err), 1u) << c.what << "\n" << r.err;
        EXPECT_EQ(r.err.rfind("kivctl: ", 0), 0u) << c.what << "\n" << r.err;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << c.what << "\n" << r.err;
        EXPECT_EQ(r.out, "") << c.what;
        // "Sesame" occurs in every password used here, so one check covers all of them.
        EXPECT_EQ(r.err.find("Sesame"), std::string::npos) << c.what << "\n" << r.err;
        // iniPath must still equal kIni after every case, including the cases that aimed at other
        // paths.
        EXPECT_EQ(ReadWholeFile(iniPath), kIni) << c.what;
    }
}

TEST_F(KivctlSetPassword, AsksTwiceAtTheTerminalWithoutEcho)
{
    std::string terminal;
    // The same answer twice, typed once each prompt has fully appeared on the terminal.
    const auto r = RunKivctlOnTerminal({"set-password", iniPath}, {kPassword, kPassword}, terminal);
    ASSERT_EQ(r.exitCode, 0) << Describe(r) << "terminal:\n" << terminal;
    EXPECT_NE(terminal.find("Enter the new administrator password: "), std::string::npos) << terminal;
    EXPECT_NE(terminal.find("Enter the new administrator password again: "), std::string::npos) << terminal;
    // No echo: the typed password never shows in what the terminal displayed.
    EXPECT_EQ(terminal.find("Sesame"), std::string::npos) << terminal;
    ExpectHashOf(kPassword);
}

TEST_F(KivctlSetPassword, TwoDifferentEntriesAtTheTerminalChangeNothing)
{
    std::string terminal;
    const auto r = RunKivctlOnTerminal({"set-password", iniPath}, {kPassword, "Open Sesame 24"}, terminal);
    EXPECT_EQ(r.exitCode, 1) << Describe(r) << "terminal:\n" << terminal;
    // The exact refusal line, and the settings file left as it was.
    EXPECT_EQ(r.err, "kivctl: the two entries differ; " + iniPath + " is unchanged\n");
    EXPECT_EQ(ReadWholeFile(iniPath), kIni);
}

} // namespace
