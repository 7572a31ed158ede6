// Throughput and CPU cost of KIV's data path. A copy of the KIV program runs
// in a temporary folder with a pseudo-terminal pinned as COM1 and a loopback
// TCP destination that it connects to at once; this program plays both the
// serial device (on the pty master) and the destination, pushes patterned
// bytes through in each direction and times them. A second copy repeats the
// measurements with the stream encrypted.
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Turns --megabytes into bytes: the default 8 gives 8388608 bytes per direction.
constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr auto kStartLimit = 20s; // for each step of starting the service
constexpr auto kStallLimit = 15s; // a transfer without progress this long fails

// Set by OnSignal. CheckAlive turns it into a Failure, so a wait or transfer unwinds through
// ~Session, which still stops the service and removes its folder.
volatile std::sig_atomic_t g_interrupted = 0;

// Thrown by Fail and FailErrno. main catches it as std::exception and prints its text.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(const std::string& what) { throw Failure(what); }
// Reads errno, so it must be called straight after the call that failed.
[[noreturn]] void FailErrno(const std::string& what) { Fail(what + ": " + std::strerror(errno)); }

// Owns one descriptor and closes it on reassignment and destruction; -1 means none. Assigning a
// failed call's -1 leaves it empty, which is why callers test Get() afterwards.
class Fd {
public:
    Fd() = default;
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(int fd) { Reset(); fd_ = fd; return *this; }
    int Get() const { return fd_; }
    void Reset() { if (fd_ >= 0) ::close(fd_); fd_ = -1; }

private:
    int fd_ = -1;
};

// The byte at stream offset i: periodic over 2^24 bytes and never the same
// as its neighbour, so that a lost, doubled or reordered byte shows.
std::uint8_t PatternByte(std::uint64_t i)
{
    // The cast to 8 bits does the reduction: i = 1 gives 131, i = 2 gives 262, which becomes 6,
    // and i = 256 gives 33536 + 1, which becomes 1.
    return static_cast<std::uint8_t>(i * 131 + (i >> 8) + (i >> 16) * 7);
}

// User plus system time of a process, in milliseconds.
double CpuMilliseconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    // Fields are counted from the last ')', because the command name in parentheses may itself
    // contain spaces or ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        Fail("cannot read /proc/" + std::to_string(pid) + "/stat");
    // Fields after the command name start with the state (field 3);
    // utime and stime are fields 14 and 15.
    std::istringstream fields(line.substr(close + 1));
    std::string word;
    unsigned long long utime = 0, stime = 0;
    // A line shorter than 15 fields leaves the missing times at zero.
    for (int field = 3; field <= 15 && fields >> word; ++field) {
        if (field == 14) utime = std::stoull(word);
        if (field == 15) stime = std::stoull(word);
    }
    // Converts clock ticks to milliseconds: at 100 ticks per second, 250 ticks give 2500 ms.
    return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// One running copy of KIV with its pseudo-terminal and its destination.
// Stop() ends and reaps the program and removes its folder, whatever state
// the start got to; the destructor, or a failed start, calls it.
class Session {
public:
    explicit Session(bool encrypted);
    ~Session() { Stop(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    pid_t Pid() const { return pid_; }
    int Master() const { return master_.Get(); }
    int Peer() const { return peer_.Get(); }
    // Fails with the service's error output when it has ended.
    void CheckAlive();

private:
    void Setup(bool encrypted);
    void Stop();
    void WaitUntil(const std::string& what, const std::function<bool()>& done);
    void Launch(const std::string& program);
    bool NotifiedReady();

    // Stays empty until mkdtemp succeeds, and Stop removes the folder only when this is set.
    std::string folder_;
    Fd master_, slave_, listener_, notify_, peer_;
    // Is -1 when no child is running or the child has been reaped, so Stop and CheckAlive never
    // act on a stale pid.
    pid_t pid_ = -1;
};

Session::Session(bool encrypted)
{
    // A constructor that throws gets no destructor call: clean up here.
    try {
        Setup(encrypted);
    } catch (...) {
        Stop();
        throw;
    }
}

void Session::Setup(bool encrypted)
{
    // mkdtemp replaces the six X characters in place, so it is given the string's writable buffer.
    std::string pattern = (fs::temp_directory_path() / "kiv-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        FailErrno("mkdtemp");
    folder_ = pattern;
    const std::string program = folder_ + "/KIV";
    fs::copy_file(KIV_PROGRAM, program);

    // The master is non-blocking, so Pump can poll it alongside the socket.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char slaveName[128] = {};
    if (master_.Get() < 0 || ::grantpt(master_.Get()) != 0 || ::unlockpt(master_.Get()) != 0 ||
        ::ptsname_r(master_.Get(), slaveName, sizeof slaveName) != 0)
        FailErrno("cannot make a pseudo-terminal");
    // Kept open to watch the terminal settings; never read.
    slave_ = ::open(slaveName, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave_.Get() < 0)
        FailErrno(std::string("open ") + slaveName);

    // Port 0 in addr lets the kernel pick a free port, and getsockname reads it back into addr for
    // KIV.ini. A backlog of 1 is enough for the single connection the service makes.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_.Get() < 0 || ::bind(listener_.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_.Get(), 1) != 0 || ::getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        FailErrno("cannot listen on a loopback port");

    const std::string notifyPath = folder_ + "/notify.sock";
    sockaddr_un unixAddr{};
    unixAddr.sun_family = AF_UNIX;
    notify_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // sun_path must hold the path and its terminating null, hence >=.
    if (notify_.Get() < 0 || notifyPath.size() >= sizeof unixAddr.sun_path)
        Fail("cannot make the notification socket " + notifyPath);
    std::memcpy(unixAddr.sun_path, notifyPath.c_str(), notifyPath.size() + 1);
    if (::bind(notify_.Get(), reinterpret_cast<sockaddr*>(&unixAddr), sizeof unixAddr) != 0)
        FailErrno("bind " + notifyPath);

    std::ofstream ini(folder_ + "/KIV.ini");
    // The service name carries this program's pid and the run, so two concurrent benchmarks do not
    // share a name. The destination port is written in host order.
    ini << "[KIV]\nServiceName=KIVBench-" << ::getpid() << (encrypted ? "-enc" : "-plain")
        << "\n[Listen]\nListenBase=0\n[Devices]\nCOM1=" << slaveName
        << "\n[Serial Port]\nCOM1=115200,8,N,1,0,0,0,0\n[Remote Stream]\nCOM1=127.0.0.1," << ntohs(addr.sin_port)
        << ",2048,0.050000,,30.00,0.000000,OFF," << (encrypted ? "ON" : "OFF") << ",ON\n";
    if (!ini.flush())
        Fail("cannot write " + folder_ + "/KIV.ini");

    // The three waits run in this order; each polls every 10 ms for up to kStartLimit, and each
    // fails at once if the service has exited.
    Launch(program);
    WaitUntil("the READY=1 notification", [&] { return NotifiedReady(); });
    WaitUntil("the service to open the serial port (raw mode on the pty)", [&] {
        termios tio{};
        // The pty's settings are shared by both ends. The service turning ICANON off is taken as a
        // sign that it has opened and configured the port.
        return ::tcgetattr(slave_.Get(), &tio) == 0 && !(tio.c_lflag & ICANON);
    });
    WaitUntil("the service's connection to the destination", [&] {
        // On the non-blocking listener, accept4 returns -1 until the service connects; peer_ then
        // stays empty and the wait goes on.
        peer_ = ::accept4(listener_.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        return peer_.Get() >= 0;
    });
}

void Session::Launch(const std::string& program)
{
    // Built before the fork: the child only makes async-signal-safe calls.
    const std::string errPath = folder_ + "/stderr.txt";
    ::setenv("NOTIFY_SOCKET", (folder_ + "/notify.sock").c_str(), 1);
    // execv takes non-const char*, so the strings are copied into variables whose data() can be
    // passed.
    std::string arg0 = program, arg1 = "-process";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    const pid_t parent = ::getpid();

    pid_ = ::fork();
    if (pid_ < 0)
        FailErrno("fork");
    if (pid_ == 0) {
        // Should this program die without cleaning up, the service goes too.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, the child was already reparented and would
        // never get the signal, so it exits instead. Exit codes 125, 126 and 127 show up in
        // CheckAlive's report.
        if (::getppid() != parent)
            ::_exit(125);
        // Standard output and standard error both go to stderr.txt, which CheckAlive reads back;
        // chdir puts the service in the folder that holds KIV.ini.
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (::chdir(folder_.c_str()) != 0 || err < 0)
            ::_exit(126);
        ::dup2(err, 1);
        ::dup2(err, 2);
        ::execv(program.c_str(), argv);
        ::_exit(127);
    }
}

bool Session::NotifiedReady()
{
    char buffer[4096];
    for (;;) {
        // The socket is non-blocking, so recv returns -1 once the queue is empty. Every queued
        // datagram is consumed, and those without READY=1 are dropped.
        const ssize_t n = ::recv(notify_.Get(), buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        std::istringstream lines(std::string(buffer, static_cast<std::size_t>(n)));
        for (std::string line; std::getline(lines, line);)
            if (line == "READY=1")
                return true;
    }
}

void Session::CheckAlive()
{
    if (g_interrupted)
        Fail("interrupted");
    int status = 0;
    // WNOHANG reaps the service only if it has ended. Clearing pid_ keeps Stop from signalling or
    // waiting on it again.
    if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        std::ifstream err(folder_ + "/stderr.txt");
        std::stringstream text;
        text << err.rdbuf();
        std::string tail = text.str();
        // Keeps only the last 1500 characters of the error output, marked with a leading "...".
        if (tail.size() > 1500)
            tail = "..." + tail.substr(tail.size() - 1500);
        Fail("the service ended (" +
             (WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status))
                                : "signal " + std::to_string(WTERMSIG(status))) +
             "); its error output:\n" + tail);
    }
}

void Session::WaitUntil(const std::string& what, const std::function<bool()>& done)
{
    const auto deadline = Clock::now() + kStartLimit;
    while (!done()) {
        CheckAlive();
        if (Clock::now() >= deadline)
            Fail("timed out after " + std::to_string(kStartLimit.count()) + " s waiting for " + what);
        ::usleep(10'000);
    }
}

void Session::Stop()
{
    // Sends SIGTERM and polls every 10 ms for up to 10 s, then falls back to SIGKILL and a
    // blocking wait.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        const auto deadline = Clock::now() + 10s;
        pid_t r = 0;
        while ((r = ::waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline)
            ::usleep(10'000);
        // r == 0 means the service was still running at the deadline. r == -1, from a failed
        // waitpid, gives no warning.
        if (r == 0) {
            std::fprintf(stderr, "warning: KIV did not stop within 10 s of SIGTERM; killed\n");
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        } else if (r == pid_ && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
            std::fprintf(stderr, "warning: KIV did not stop cleanly (status 0x%x)\n", static_cast<unsigned>(status));
        }
        pid_ = -1;
    }
    // The error_code overload never throws, which matters because Stop runs from the destructor
    // and from the catch in the constructor.
    std::error_code ec;
    if (!folder_.empty())
        fs::remove_all(folder_, ec);
    folder_.clear();
}

struct Figures {
    // Wall-clock time of the phase, in seconds; cpuMs is the service's CPU time over the same
    // span.
    double seconds = 0;
    double cpuMs = 0;
};

// Writes total patterned bytes into `out` as fast as it takes them while
// reading `in`; every byte read is checked against the pattern when verify
// is set, otherwise only the count is.
Figures Pump(Session& session, int out, int in, std::uint64_t total, bool verify, const char* what)
{
    std::array<std::uint8_t, 65536> sendBuf{}, recvBuf{};
    std::uint64_t sent = 0, received = 0;
    // pendingAt is where the unwritten part begins, so a short write sends the rest on a later
    // pass.
    std::size_t pending = 0, pendingAt = 0; // of sendBuf not yet written
    // CPU time is sampled before the phase and subtracted afterwards, so only this phase's work is
    // counted.
    const double cpuBefore = CpuMilliseconds(session.Pid());
    const auto start = Clock::now();
    auto lastProgress = start;
    while (received < total) {
        session.CheckAlive();
        if (Clock::now() - lastProgress > kStallLimit)
            Fail(std::string(what) + ": no progress for " + std::to_string(kStallLimit.count()) + " s; sent " +
                 std::to_string(sent) + ", received " + std::to_string(received) + " of " + std::to_string(total));
        if (pending == 0 && sent < total) {
            // Fills at most 65536 bytes at a time: 8 MiB goes out as 128 full chunks, and a total
            // that is not a multiple of 65536 ends with a shorter chunk.
            pending = static_cast<std::size_t>(std::min<std::uint64_t>(sendBuf.size(), total - sent));
            pendingAt = 0;
            for (std::size_t i = 0; i < pending; ++i)
                sendBuf[i] = PatternByte(sent + i);
        }
        // POLLOUT is requested only while there is something to write; otherwise a writable
        // descriptor would wake poll at once and the loop would spin. The 100 ms timeout keeps the
        // liveness and stall checks running.
        pollfd fds[2] = {{in, POLLIN, 0}, {out, static_cast<short>(pending ? POLLOUT : 0), 0}};
        if (::poll(fds, 2, 100) < 0 && errno != EINTR)
            FailErrno("poll");
        // POLLERR and POLLHUP also lead to a write, so the error is reported through write's
        // errno.
        if (pending && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = ::write(out, sendBuf.data() + pendingAt, pending);
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                FailErrno(std::string(what) + ": write");
            if (n > 0) {
                sent += static_cast<std::uint64_t>(n);
                pendingAt += static_cast<std::size_t>(n);
                pending -= static_cast<std::size_t>(n);
                lastProgress = Clock::now();
            }
        }
        if (!(fds[0].revents & (POLLIN | POLLERR | POLLHUP)))
            continue;
        const ssize_t n = ::read(in, recvBuf.data(), recvBuf.size());
        // A read of 0 is end of file, meaning the other side closed before everything arrived.
        if (n == 0)
            Fail(std::string(what) + ": the connection was closed after " + std::to_string(received) + " bytes");
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            FailErrno(std::string(what) + ": read");
        // Offsets use received before it is advanced, so byte i of this read is checked against
        // stream offset received + i.
        for (ssize_t i = 0; verify && i < n; ++i)
            if (recvBuf[static_cast<std::size_t>(i)] != PatternByte(received + static_cast<std::uint64_t>(i)))
                Fail(std::string(what) + ": wrong byte at offset " + std::to_string(received + i));
        if (n > 0) {
            received += static_cast<std::uint64_t>(n);
            lastProgress = Clock::now();
        }
    }
    Figures f;
    f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    f.cpuMs = CpuMilliseconds(session.Pid()) - cpuBefore;
    // Nothing beyond what was sent may follow.
    pollfd extra{in, POLLIN, 0};
    // One read may return more than total - received, so received can exceed total. Otherwise a
    // 200 ms poll catches any bytes still in flight.
    if (received > total || (::poll(&extra, 1, 200) > 0 && ::read(in, recvBuf.data(), recvBuf.size()) > 0))
        Fail(std::string(what) + ": more bytes arrived than were sent");
    return f;
}

struct Row {
    std::string run, direction, check;
    Figures figures;
};

// One Session serves both directions in turn, serial -> network first. The Session is destroyed on
// return, which stops the service before the next run starts.
void Measure(bool encrypted, std::uint64_t bytes, std::vector<Row>& rows)
{
    Session session(encrypted);
    const std::string run = encrypted ? "encrypted" : "plain";
    // The encrypted run verifies nothing byte by byte. One side of each direction carries
    // ciphertext, so only the counts are compared.
    const char* check = encrypted ? "count only" : "every byte";
    rows.push_back({run, "serial -> network", check,
                    Pump(session, session.Master(), session.Peer(), bytes, !encrypted, "serial -> network")});
    rows.push_back({run, "network -> serial", check,
                    Pump(session, session.Peer(), session.Master(), bytes, !encrypted, "network -> serial")});
}

// Only sets the flag; all further handling happens in CheckAlive.
void OnSignal(int) { g_interrupted = 1; }

void Usage(std::FILE* to)
{
    std::fprintf(to,
                 "usage: kiv_bench_datapath [--megabytes N] [--help]\n"
                 "Runs a copy of KIV with a pseudo-terminal as COM1 and a loopback TCP destination,\n"
                 "and measures throughput and the service's CPU time per direction, first plain,\n"
                 "then with the stream encrypted.\n"
                 "  --megabytes N   MiB to send in each direction (default 8)\n"
                 "  --help          this text\n");
}

} // namespace

int main(int argc, char** argv)
{
    // 65536 MiB is 2^36 bytes, so megabytes * kMiB cannot overflow.
    std::uint64_t megabytes = 8;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        }
        if (arg == "--megabytes" && i + 1 < argc) {
            const std::string value = argv[++i];
            // from_chars must consume the whole argument, so "8x" is rejected. So is a value
            // outside 1 to 65536.
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), megabytes);
            if (ec == std::errc() && end == value.data() + value.size() && megabytes > 0 && megabytes <= 65536)
                continue;
            std::fprintf(stderr, "error: --megabytes wants a whole number from 1 to 65536, not '%s'\n", value.c_str());
            return 1;
        }
        std::fprintf(stderr, "error: unknown or incomplete argument '%s'\n", arg.c_str());
        Usage(stderr);
        return 1;
    }

    // sa_flags stays 0, without SA_RESTART, so poll may return EINTR. Pump tolerates that, and the
    // flag is seen at the next CheckAlive.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // With SIGPIPE ignored, writing to a closed peer makes write fail with EPIPE, which Pump
    // reports, instead of killing this program.
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<Row> rows;
    // A failure in either run ends the program with code 1, and rows already measured are not
    // printed.
    try {
        Measure(false, megabytes * kMiB, rows);
        Measure(true, megabytes * kMiB, rows);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }

    std::printf("KIV data path: %llu MiB per direction (1 MiB = 1048576 bytes), pty <-> loopback TCP\n\n",
                static_cast<unsigned long long>(megabytes));
    std::printf("%-10s %-18s %9s %8s %11s %11s  %s\n", "run", "direction", "MiB/s", "time s", "KIV CPU ms",
                "CPU ms/MiB", "checked");
    for (const Row& r : rows)
        std::printf("%-10s %-18s %9.2f %8.3f %11.0f %11.2f  %s\n", r.run.c_str(), r.direction.c_str(),
                    static_cast<double>(megabytes) / r.figures.seconds, r.figures.seconds, r.figures.cpuMs,
                    r.figures.cpuMs / static_cast<double>(megabytes), r.check.c_str());
    std::printf("\nKIV CPU = user + system time of the service process (all threads) over the phase, from\n"
                "/proc/<pid>/stat in %ld Hz clock ticks. The encrypted run carries ciphertext on the wire,\n"
                "so only the byte counts were checked there; the plain run checked every byte.\n",
                ::sysconf(_SC_CLK_TCK));
    return 0;
}
