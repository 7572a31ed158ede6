/*
 * Gives each test a private temporary folder. TempFolder only creates one and removes it with its
 * contents. KivInstance copies the KIV program into its own folder and writes KIV.ini beside it.
 * Start forks and execs that copy with a merged environment, and every run appends its stderr to
 * one shared stderr.txt. Each pid from Start is kept in children_ until WaitExit reaps it. The
 * destructor kills and reaps any child still listed, then deletes the folder, so Stderr shows the
 * output of all runs so far.
 */
#include "KivInstance.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

TempFolder::TempFolder()
{
    // mkdtemp overwrites the trailing XXXXXX in place, which is why the pattern is a mutable
    // string passed through data(). path_ is set only once the folder exists.
    std::string pattern = (fs::temp_directory_path() / "kiv-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder()
{
    std::error_code ec;
    // The error_code overload keeps remove_all from throwing inside a destructor. A folder that
    // cannot be removed is left behind without notice.
    fs::remove_all(path_, ec);
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteWholeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string UniqueServiceName(const std::string& stem)
{
    static std::atomic<int> counter{0};
    // The pid keeps names apart across test processes running at the same time, and the atomic
    // counter keeps them apart within one process. For example, stem "KIVCtl" in pid 4242 gives
    // "KIVCtl-4242-0", then "KIVCtl-4242-1".
    return stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

KivInstance::KivInstance()
{
    std::string pattern = (fs::temp_directory_path() / "kiv-run-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    program_ = folder_ + "/KIV";
    // Without copy options, copy_file reports an error if the target already exists. The folder
    // made just above is new and empty, so the copy lands on a fresh name.
    fs::copy_file(KIV_PROGRAM, program_);
}

KivInstance::~KivInstance()
{
    // SIGKILL comes first so that the blocking waitpid cannot hang on a child that is still
    // running. Pids already reaped by WaitExit were erased from children_ and are not touched
    // here.
    for (const pid_t pid : children_) {
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

void KivInstance::WriteIni(const std::string& text) const
{
    WriteWholeFile(IniPath(), text);
}

pid_t KivInstance::Start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                         const std::string& workingDir)
{
    // An empty workingDir selects the instance folder, the one that holds the program copy and
    // KIV.ini.
    const std::string dir = workingDir.empty() ? folder_ : workingDir;
    const std::string errPath = folder_ + "/stderr.txt";

    // Everything the child needs is built before the fork, so that the
    // child only makes async-signal-safe calls.
    std::vector<std::string> words{program_};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    std::map<std::string, std::string> merged;
    // The inherited environment goes in first and env then overrides it by name. The map keeps one
    // value per name and sorts the entries. For example, PATH comes from environ and NOTIFY_SOCKET
    // from env. Entries without '=' are dropped.
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos)
            merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env)
        merged[name] = value;
    std::vector<std::string> envWords;
    for (const auto& [name, value] : merged)
        envWords.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& w : envWords)
        envp.push_back(w.data());
    envp.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::setpgid(0, 0);
        // Exit code 126 marks a failed chdir and 127 a failed execve, so a test can tell these two
        // launch failures apart.
        if (::chdir(dir.c_str()) != 0)
            ::_exit(126);
        // O_APPEND makes repeated starts add to the same stderr.txt instead of overwriting it. If
        // the open fails, the child keeps the parent's stderr.
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (err >= 0)
            ::dup2(err, 2);
        ::execve(program_.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    children_.push_back(pid);
    return pid;
}

std::optional<int> KivInstance::WaitExit(pid_t pid, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        // WNOHANG turns the wait into a poll every 10 ms, so the deadline can be checked between
        // attempts.
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            std::erase(children_, pid);
            if (WIFEXITED(status))
                return WEXITSTATUS(status);
            // A death by signal comes back as the negative signal number; for example, SIGKILL (9)
            // gives -9. Only the deadline produces nullopt.
            return -WTERMSIG(status);
        }
        // On timeout the pid stays in children_, so the destructor still kills and reaps it.
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::optional<int> KivInstance::Run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                                    const std::string& workingDir)
{
    return WaitExit(Start(args, env, workingDir));
}

std::string KivInstance::Stderr() const
{
    return ReadWholeFile(folder_ + "/stderr.txt");
}
