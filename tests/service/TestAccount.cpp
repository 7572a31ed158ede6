/*
 * Creates and removes a throwaway local account for one test by running the system's shadow tools
 * as child processes. The constructor runs Create, which checks for root, the tools and
 * /etc/pam.d, sweeps up leftovers of dead test processes, then makes the group, the user, its
 * password and a PAM file in that order, setting a flag or path as each step succeeds. If a step
 * fails, Remove undoes whatever those flags and non-empty paths show was made. Every name embeds
 * the process id, so RemoveLeftovers can tell which leftovers belong to processes that no longer
 * exist.
 */
#include "TestAccount.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kUserPrefix = "kivt";       // kivt<pid>n<k>
constexpr const char* kPamPrefix = "kiv-test-";   // kiv-test-<pid>-<k>

const char* const kToolFolders[] = {"/usr/sbin", "/sbin", "/usr/bin", "/bin"};

// Returns the first executable match in the fixed folder list, or an empty string. An empty string
// makes Run return -1, and Create reports the tool as not installed.
std::string FindTool(const std::string& name)
{
    for (const char* folder : kToolFolders) {
        const std::string path = std::string(folder) + "/" + name;
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return {};
}

bool ProcessAlive(pid_t pid)
{
    // Signal 0 only checks the pid. Success, or EPERM (the process exists but belongs to another
    // user), both mean some process holds it.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// The pid in a name made by a test process, or 0.
pid_t PidIn(const std::string& text, std::size_t from)
{
    // Reads the digits starting at from. For example, "kivt4321n0" read from 4 gives 4321. With no
    // digit there it returns 0, which the callers treat as not a test name.
    pid_t pid = 0;
    std::size_t i = from;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        pid = pid * 10 + (text[i] - '0');
        ++i;
    }
    return i > from ? pid : 0;
}

// Accounts and PAM files of test processes that are gone.
void RemoveLeftovers()
{
    std::ifstream passwd("/etc/passwd");
    std::string line;
    std::vector<std::string> stale;
    // Stale names are collected first and deleted only after the read loop, so userdel does not
    // change /etc/passwd while it is still being read.
    while (std::getline(passwd, line)) {
        const std::string name = line.substr(0, line.find(':'));
        if (name.rfind(kUserPrefix, 0) != 0 || name.find('n') == std::string::npos)
            continue;
        const pid_t pid = PidIn(name, std::strlen(kUserPrefix));
        if (pid > 0 && !ProcessAlive(pid))
            stale.push_back(name);
    }
    for (const std::string& name : stale) {
        // The extra group is the user name plus "g", the same way Create names it.
        TestAccount::Run({FindTool("userdel"), "-r", "-f", name});
        TestAccount::Run({FindTool("groupdel"), name + "g"});
    }
    std::error_code ec;
    // The error_code overloads keep a missing or unreadable folder from throwing.
    for (const auto& entry : fs::directory_iterator("/etc/pam.d", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kPamPrefix, 0) != 0)
            continue;
        const pid_t pid = PidIn(name, std::strlen(kPamPrefix));
        if (pid > 0 && !ProcessAlive(pid))
            fs::remove(entry.path(), ec);
    }
}

} // namespace

int TestAccount::Run(const std::vector<std::string>& argv, const std::string& input)
{
    if (argv.empty() || argv[0].empty())
        return -1;
    int in[2];
    // Close-on-exec keeps the original pipe ends out of the executed program. The dup2 copy on
    // standard input does not carry the flag, so the program still reads from it.
    if (::pipe2(in, O_CLOEXEC) != 0)
        return -1;
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(in[0]);
        ::close(in[1]);
        return -1;
    }
    // In the child, standard input becomes the pipe's read end and output goes to /dev/null. If
    // execv fails, the child ends with code 127, which the caller receives as that exit code.
    if (pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    // The parent has closed its read end, so closing in[1] after this loop gives the child
    // end-of-file. A partial write continues where it stopped, EINTR retries, and any other
    // failure stops sending.
    std::size_t sent = 0;
    while (sent < input.size()) {
        const ssize_t n = ::write(in[1], input.data() + sent, input.size() - sent);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    ::close(in[1]);
    int status = 0;
    // The wait is retried while interrupted. A child killed by a signal yields -1.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Create stops at its first failing step, and Remove then undoes only the steps that completed.
TestAccount::TestAccount()
{
    Create();
    if (!ok_)
        Remove();
}

TestAccount::~TestAccount()
{
    Remove();
}

void TestAccount::Create()
{
    if (::geteuid() != 0) {
        reason_ = "creating an account needs root";
        return;
    }
    for (const char* tool : {"useradd", "userdel", "chpasswd", "groupadd", "groupdel", "usermod", "chage"}) {
        if (FindTool(tool).empty()) {
            reason_ = std::string(tool) + " is not installed";
            return;
        }
    }
    if (!fs::is_directory("/etc/pam.d")) {
        reason_ = "no /etc/pam.d";
        return;
    }
    RemoveLeftovers();

    // The counter is shared by all accounts of the process, so two accounts in one test binary get
    // distinct names. In process 4321 the second account is kivt4321n1, with group kivt4321n1g,
    // home /tmp/kivt4321n1-home and PAM service kiv-test-4321-1.
    static std::atomic<int> counter{0};
    const int k = counter++;
    const std::string pid = std::to_string(::getpid());
    name_ = kUserPrefix + pid + "n" + std::to_string(k);
    groupName_ = name_ + "g";
    home_ = "/tmp/" + name_ + "-home";
    pamService_ = kPamPrefix + pid + "-" + std::to_string(k);
    std::random_device device;
    password_ = "Kiv-" + std::to_string(device()) + "-" + std::to_string(device());

    if (Run({FindTool("groupadd"), groupName_}) != 0) {
        reason_ = "groupadd failed";
        return;
    }
    groupMade_ = true;
    // -U also makes a primary group named after the user, and -G adds the group made above as a
    // supplementary one. userMade_ is set only after this succeeds.
    if (Run({FindTool("useradd"), "-m", "-d", home_, "-U", "-G", groupName_, "-s", "/bin/sh", name_}) != 0) {
        reason_ = "useradd failed";
        return;
    }
    userMade_ = true;
    // chpasswd reads "name:password" lines from its standard input.
    if (Run({FindTool("chpasswd")}, name_ + ":" + password_ + "\n") != 0) {
        reason_ = "chpasswd failed";
        return;
    }

    // The ids are looked up after creation because the tools choose them.
    const passwd* user = ::getpwnam(name_.c_str());
    const group* extra = ::getgrnam(groupName_.c_str());
    if (!user || !extra) {
        reason_ = "the new account cannot be read back";
        return;
    }
    uid_ = user->pw_uid;
    gid_ = user->pw_gid;
    extraGroup_ = extra->gr_gid;

    pamFile_ = "/etc/pam.d/" + pamService_;
    {
        std::ofstream pam(pamFile_);
        pam << "auth required pam_unix.so nodelay\n"
               "account required pam_unix.so\n";
        // Checked after writing, so a failed open and a failed write both count. pamFile_ is
        // already set, so Remove deletes the file either way.
        if (!pam) {
            reason_ = "cannot write " + pamFile_;
            return;
        }
    }
    ok_ = true;
}

// Each step runs only for what was made and then clears its flag or path. So the destructor's call
// after a failed constructor does not repeat userdel or the extra groupdel.
void TestAccount::Remove()
{
    std::error_code ec;
    if (!pamFile_.empty()) {
        fs::remove(pamFile_, ec);
        pamFile_.clear();
    }
    if (userMade_) {
        // Forced: a process of the account that is still ending does not
        // keep the account.
        Run({FindTool("userdel"), "-r", "-f", name_});
        userMade_ = false;
    }
    if (groupMade_) {
        Run({FindTool("groupdel"), groupName_});
        groupMade_ = false;
    }
    // Deletes the primary group made by useradd -U if userdel left it behind.
    if (!name_.empty() && ::getgrnam(name_.c_str()))
        Run({FindTool("groupdel"), name_});
    // Clears the home folder whether or not userdel -r already removed it.
    if (!home_.empty())
        fs::remove_all(home_, ec);
}

bool TestAccount::ExpirePassword() const
{
    // chage -d 0 sets the last password change to day zero, which forces a change at the next
    // logon. Returns false without running anything when the account was not made.
    return ok_ && Run({FindTool("chage"), "-d", "0", name_}) == 0;
}

bool TestAccount::Lock() const
{
    // Like ExpirePassword, this runs the tool only for an account that was made.
    return ok_ && Run({FindTool("usermod"), "-L", name_}) == 0;
}
