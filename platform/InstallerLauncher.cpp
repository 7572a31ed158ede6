/*
 * Starts a program under another account through a double fork and learns from a close-on-exec
 * pipe whether its exec succeeded. Start looks up the account and builds the environment, argv and
 * descriptor bound before forking, because the children may only make async-signal-safe calls. The
 * intermediate child starts a session, forks the program's process and exits, and the caller reaps
 * it. The program's process drops to the account in BecomeProgram and then either execs, which
 * closes its pipe end silently, or writes a Report through Fail. Start reads the pipe to end of
 * file, and a whole report, nothing, or a fragment decides the result.
 */
#include "InstallerLauncher.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// What the program's process writes to the pipe when it cannot exec.
struct Report {
    // failure carries an InstallerLauncher::Failure as int32 and error the errno, so the record
    // has a fixed eight-byte layout on both ends of the pipe.
    std::int32_t failure;
    std::int32_t error;
};

struct Account {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;
    std::vector<gid_t> groups;
};

// Returns false on an empty name, an embedded NUL (which would cut the name short for the C call),
// a missing account or a lookup error.
bool FindAccount(const std::string& userId, Account& account)
{
    if (userId.empty() || userId.find('\0') != std::string::npos)
        return false;
    // getpwnam_r needs caller storage; when sysconf gives no size (-1), 4096 bytes are used.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 4096);
    passwd record{};
    passwd* found = nullptr;
    for (;;) {
        const int rc = getpwnam_r(userId.c_str(), &record, buffer.data(), buffer.size(), &found);
        // On ERANGE the buffer doubles and the lookup is retried, up to 1 MiB; an ERANGE past that
        // ends as failure.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || !found)
            return false;
        break;
    }
    account.name = found->pw_name;
    account.uid = found->pw_uid;
    account.gid = found->pw_gid;
    account.home = found->pw_dir ? found->pw_dir : "";

    // getgrouplist returns -1 when the array is too small and sets n to the count needed, so the
    // next try uses n, or doubles when n did not grow; e.g. 40 groups: 32 fails with n=40, then 40
    // succeeds. After 8 tries the account counts as unreadable.
    int count = 32;
    for (int attempt = 0; attempt < 8; ++attempt) {
        account.groups.resize(static_cast<std::size_t>(count));
        int n = count;
        if (getgrouplist(account.name.c_str(), account.gid, account.groups.data(), &n) >= 0) {
            account.groups.resize(static_cast<std::size_t>(n));
            return true;
        }
        count = n > count ? n : count * 2;
    }
    return false;
}

// The caller's environment with the account's HOME, USER and LOGNAME and
// without the service manager's notification socket.
std::vector<std::string> EnvironmentFor(const Account& account)
{
    std::vector<std::string> env;
    for (char** p = environ; p && *p; ++p) {
        const std::string_view entry(*p);
        // An entry without '=' is taken whole as its name.
        const std::string_view name = entry.substr(0, entry.find('='));
        if (name == "NOTIFY_SOCKET" || name == "HOME" || name == "USER" || name == "LOGNAME")
            continue;
        env.emplace_back(entry);
    }
    env.push_back("HOME=" + account.home);
    env.push_back("USER=" + account.name);
    env.push_back("LOGNAME=" + account.name);
    return env;
}

// A descriptor at 3 or above, so that it survives the standard files being
// attached; close-on-exec.
int AboveStandardFiles(int fd)
{
    // If the caller had a standard descriptor closed, pipe2 may return one of 0..2, which
    // BecomeProgram would overwrite with /dev/null; the copy at 3 or above keeps the report
    // channel. Returns -1 when fcntl fails, having closed fd either way.
    if (fd > STDERR_FILENO)
        return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    return moved;
}

// From here on only async-signal-safe calls: the caller may have threads.
[[noreturn]] void Fail(int reportFd, InstallerLauncher::Failure failure, int error)
{
    // An eight-byte write to a pipe is atomic, so the reader gets the whole record or none of it;
    // _exit skips atexit handlers and stdio buffers copied by fork.
    const Report report{static_cast<std::int32_t>(failure), error};
    ssize_t written;
    do
        written = write(reportFd, &report, sizeof report);
    while (written < 0 && errno == EINTR);
    _exit(127);
}

void CloseAllBut(int keep, int openMax)
{
    // Closes 3..keep-1 and then keep+1 upwards, leaving only the standard files and the report
    // pipe.
    if (keep > 3)
        close_range(3, static_cast<unsigned>(keep - 1), 0);
    // close_range returns non-zero where the kernel lacks it; then every descriptor from 3 below
    // openMax except keep is closed one by one.
    if (close_range(static_cast<unsigned>(keep + 1), ~0u, 0) == 0)
        return;
    // Kernels without close_range.
    for (int fd = 3; fd < openMax; ++fd)
        if (fd != keep)
            close(fd);
}

[[noreturn]] void BecomeProgram(int reportFd, const Account& account, const char* const* argv,
                                char* const* envp, int openMax)
{
    // Ignored dispositions and the signal mask are inherited across exec, so every signal is set
    // to its default and none is blocked.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        sigaction(sig, &standard, nullptr); // SIGKILL, SIGSTOP and reserved ones refuse: harmless
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    // Supplementary groups and the group ID must be set while the process still has the privilege
    // that setuid gives up; reading the IDs back confirms that real and effective IDs both
    // changed.
    if (setgroups(account.groups.size(), account.groups.data()) != 0)
        Fail(reportFd, InstallerLauncher::Failure::Groups, errno);
    if (setgid(account.gid) != 0 || getgid() != account.gid || getegid() != account.gid)
        Fail(reportFd, InstallerLauncher::Failure::GroupId, errno);
    if (setuid(account.uid) != 0 || getuid() != account.uid || geteuid() != account.uid)
        Fail(reportFd, InstallerLauncher::Failure::UserId, errno);

    // An empty or unenterable home falls back to /; only failing both ends the process.
    if (account.home.empty() || chdir(account.home.c_str()) != 0)
        if (chdir("/") != 0)
            Fail(reportFd, InstallerLauncher::Failure::StandardFiles, errno);

    // If a standard descriptor was closed, open returns it (e.g. 0), so dup2 onto itself is
    // skipped and that descriptor is kept rather than closed.
    const int null = open("/dev/null", O_RDWR);
    if (null < 0)
        Fail(reportFd, InstallerLauncher::Failure::StandardFiles, errno);
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (null != fd && dup2(null, fd) < 0)
            Fail(reportFd, InstallerLauncher::Failure::StandardFiles, errno);
    if (null > STDERR_FILENO)
        close(null);
    CloseAllBut(reportFd, openMax);

    // On success exec closes the close-on-exec report pipe, which the caller sees as end of file
    // with nothing read.
    execve(argv[0], const_cast<char* const*>(argv), envp);
    Fail(reportFd, InstallerLauncher::Failure::Exec, errno);
}

} // namespace

// Each failure sets lastFailure_ and, where an errno exists, lastError_; both are reset first so
// values from an earlier call never leak through.
bool InstallerLauncher::Start(const std::string& program, const std::string& argument, const std::string& userId)
{
    lastFailure_ = Failure::None;
    lastError_ = 0;

    Account account;
    if (!FindAccount(userId, account)) {
        lastFailure_ = Failure::UnknownUser;
        return false;
    }
    // Embedded NULs would truncate the C strings handed to execve, so they are refused before any
    // fork as Exec with ENOENT.
    if (program.empty() || program.find('\0') != std::string::npos || argument.find('\0') != std::string::npos) {
        lastFailure_ = Failure::Exec;
        lastError_ = ENOENT;
        return false;
    }

    // Everything the new processes need is prepared here, before fork.
    std::vector<std::string> env = EnvironmentFor(account);
    // envp points into env's strings; both live in this frame, which the children inherit as
    // copies.
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    const char* const argv[] = {program.c_str(), argument.c_str(), nullptr};
    rlimit files{};
    // The fallback close loop needs a bound: the soft limit when finite and below 65536, else
    // 65536.
    const int openMax = getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY &&
                                files.rlim_cur < 65536
                            ? static_cast<int>(files.rlim_cur)
                            : 65536;

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        lastFailure_ = Failure::CannotFork;
        lastError_ = errno;
        return false;
    }
    const int readFd = AboveStandardFiles(fds[0]);
    const int writeFd = AboveStandardFiles(fds[1]);
    if (readFd < 0 || writeFd < 0) {
        lastFailure_ = Failure::CannotFork;
        lastError_ = errno;
        if (readFd >= 0)
            close(readFd);
        if (writeFd >= 0)
            close(writeFd);
        return false;
    }

    const pid_t middle = fork();
    if (middle < 0) {
        lastFailure_ = Failure::CannotFork;
        lastError_ = errno;
        close(readFd);
        close(writeFd);
        return false;
    }
    // The intermediate child keeps writeFd to report a failed second fork and exits at once, so
    // the program's process is never the caller's child.
    if (middle == 0) {
        close(readFd);
        setsid(); // a new session: no controlling terminal, not in our process group
        const pid_t program = fork();
        if (program < 0)
            Fail(writeFd, Failure::CannotFork, errno);
        if (program == 0)
            BecomeProgram(writeFd, account, argv, envp.data(), openMax);
        _exit(0);
    }

    // The caller drops its write end so the read below reaches end of file once both children have
    // closed theirs.
    close(writeFd);
    int status = 0;
    pid_t waited;
    do
        waited = waitpid(middle, &status, 0);
    while (waited < 0 && errno == EINTR);
    // middleDone is false when the intermediate child died by a signal or exited 127 after a
    // failed fork.
    const bool middleDone = waited == middle && WIFEXITED(status) && WEXITSTATUS(status) == 0;

    // The program's process holds the write end until its exec closes it.
    Report report{};
    // Reads until end of file, which comes when the program's process execs or exits; partial
    // reads accumulate.
    std::size_t got = 0;
    while (got < sizeof report) {
        const ssize_t n = read(readFd, reinterpret_cast<char*>(&report) + got, sizeof report - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    close(readFd);

    if (got == sizeof report) {
        lastFailure_ = static_cast<Failure>(report.failure);
        lastError_ = report.error;
        return false;
    }
    // With no report, success still needs the intermediate child to have exited 0; a partial
    // record or a lost child gives NoReport.
    if (!middleDone || got != 0) {
        lastFailure_ = Failure::NoReport;
        return false;
    }
    return true;
}
