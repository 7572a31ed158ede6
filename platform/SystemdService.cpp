/*
 * Manages "<serviceName>.service" in two ways. It writes or removes the unit file itself, and it
 * drives systemd by spawning systemctl and waiting for it. Install checks the name, the manager
 * and the program path first. It then writes the unit atomically, reloads and enables, and removes
 * the file again if either step fails. Uninstall stops, disables, removes and reloads, ignoring
 * failures of the first two. The notify calls report readiness and shutdown to systemd over
 * NOTIFY_SOCKET.
 */
#include "SystemdService.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

extern char** environ;

namespace {

std::string UnitFolder()
{
    // An empty KIV_UNIT_DIR counts as unset and keeps the default folder.
    if (const char* dir = std::getenv("KIV_UNIT_DIR"); dir && *dir)
        return dir;
    return "/etc/systemd/system";
}

std::string SystemctlProgram()
{
    if (const char* program = std::getenv("KIV_SYSTEMCTL"); program && *program)
        return program;
    return "systemctl";
}

bool HasControlCharacter(const std::string& text)
{
    // A newline or other control character would end or split the line it is written into inside
    // the unit file.
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    return false;
}

// A value for ExecStart=: one word in double quotes, with the characters
// that systemd would interpret (specifiers, variables, escapes) made literal.
std::string QuoteExecPath(const std::string& path)
{
    std::string out = "\"";
    for (const char c : path) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '%': out += "%%"; break;
        case '$': out += "$$"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

// A free text for Description=: control characters become blanks and
// specifiers are made literal.
std::string DescriptionText(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            out += ' ';
        else if (c == '%')
            out += "%%";
        else
            out += c;
    }
    return out;
}

std::error_code WriteFileAtomically(const std::string& path, const std::string& text)
{
    // The temporary file sits beside the target so that rename stays within one file system and
    // replaces the target in one step. A reader then sees either the old unit or the whole new
    // one.
    const std::string temp = path + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return {errno, std::generic_category()};
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            // An interrupted write is retried, and a short write is continued from done until
            // every byte is out.
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            return {err, std::generic_category()};
        }
        done += static_cast<std::size_t>(n);
    }
    // fsync before rename makes the contents durable before the name points at them. On every
    // failure path the temporary file is removed.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return {err, std::generic_category()};
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return {err, std::generic_category()};
    }
    return {};
}

} // namespace

// ".service" is appended here, and Install strips those 8 characters again to get the stem.
SystemdService::SystemdService(std::string serviceName) : unitName_(std::move(serviceName) + ".service") {}

std::string SystemdService::UnitPath() const
{
    return UnitFolder() + "/" + unitName_;
}

bool SystemdService::IsInstalled() const
{
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file also counts as installed, while a
    // directory does not.
    return ::stat(UnitPath().c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool SystemdService::IsValidUnitStem(const std::string& name)
{
    if (name.empty() || name.size() > 247)
        return false;
    for (const char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ':' ||
                        c == '_' || c == '.' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

bool SystemdService::ManagerAvailable()
{
    // A redirected systemctl counts as a manager, so tests can run Install and Uninstall on
    // machines without systemd.
    if (const char* program = std::getenv("KIV_SYSTEMCTL"); program && *program)
        return true;
    return sd_booted() > 0;
}

bool SystemdService::StartedByManager()
{
    const char* socket = std::getenv("NOTIFY_SOCKET");
    return socket && *socket;
}

void SystemdService::NotifyReady()
{
    // Passing 0 keeps NOTIFY_SOCKET in the environment, so NotifyStopping can still reach the
    // manager after NotifyReady.
    sd_notify(0, "READY=1");
}

void SystemdService::NotifyStopping()
{
    sd_notify(0, "STOPPING=1");
}

std::string SystemdService::UnitText(const std::string& displayName, const std::string& programPath)
{
    std::string text;
    text += "# Written by \"KIV -install\" and removed by \"KIV -uninstall\".\n";
    text += "[Unit]\n";
    text += "Description=" + DescriptionText(displayName) + "\n";
    text += "Wants=network-online.target\n";
    text += "After=network-online.target\n";
    text += "\n[Service]\n";
    // Type=notify makes systemd treat the start as complete only when NotifyReady sends READY=1.
    // NotifyAccess=main accepts that message from the main process alone.
    text += "Type=notify\n";
    text += "NotifyAccess=main\n";
    text += "ExecStart=" + QuoteExecPath(programPath) + "\n";
    // One instance per service name: a restart loop would only fight the
    // instance lock. An upgrade installer started by the service must
    // outlive it, so only the main process is stopped.
    text += "Restart=no\n";
    text += "KillMode=process\n";
    text += "\n[Install]\n";
    text += "WantedBy=multi-user.target\n";
    return text;
}

std::error_code SystemdService::RunSystemctl(const std::vector<std::string>& args, std::string& what) const
{
    const std::string program = SystemctlProgram();
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    // argv points into words, which must stay alive until posix_spawnp has copied the arguments.
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawnp searches PATH for a bare name such as systemctl and returns its error number
    // instead of setting errno.
    const int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        what = "cannot run " + program + ": " + std::strerror(rc);
        return {rc, std::generic_category()};
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            what = "cannot wait for " + program + ": " + std::strerror(errno);
            return {errno, std::generic_category()};
        }
    }
    // A nonzero exit or death by a signal gives operation_not_permitted, with the command line
    // quoted in what.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string command = program;
        for (const auto& a : args)
            command += " " + a;
        what = "\"" + command + "\" failed";
        return std::make_error_code(std::errc::operation_not_permitted);
    }
    return {};
}

std::error_code SystemdService::Install(const std::string& displayName, const std::string& programPath,
                                        std::string& what) const
{
    // Example: a unitName_ of "KIV.service" gives the stem "KIV".
    const std::string stem = unitName_.substr(0, unitName_.size() - 8);
    if (!IsValidUnitStem(stem)) {
        what = "the service name \"" + stem + "\" cannot name a systemd unit (use letters, digits, ':', '_', '.', '-')";
        return std::make_error_code(std::errc::invalid_argument);
    }
    if (!ManagerAvailable()) {
        what = "systemd is not running on this machine; run the service with -process instead";
        return std::make_error_code(std::errc::not_supported);
    }
    if (programPath.empty() || HasControlCharacter(programPath)) {
        what = "the program's own path cannot be used in a unit file";
        return std::make_error_code(std::errc::invalid_argument);
    }
    // The checks above run even when the unit exists, so an invalid name or a missing manager
    // still fails rather than reporting success.
    if (IsInstalled())
        return {};
    if (auto ec = WriteFileAtomically(UnitPath(), UnitText(displayName, programPath))) {
        what = "cannot write " + UnitPath() + ": " + ec.message();
        return ec;
    }
    std::string ignored;
    // daemon-reload must come before enable, or systemd would not yet know the new unit file.
    if (auto ec = RunSystemctl({"daemon-reload"}, what); ec) {
        ::unlink(UnitPath().c_str());
        return ec;
    }
    if (auto ec = RunSystemctl({"enable", unitName_}, what); ec) {
        ::unlink(UnitPath().c_str());
        // After a failed enable the removed file has already been loaded, so a second reload makes
        // the manager forget it. Its outcome is ignored so that what keeps the enable error.
        RunSystemctl({"daemon-reload"}, ignored);
        return ec;
    }
    return {};
}

std::error_code SystemdService::Uninstall(std::string& what) const
{
    if (!ManagerAvailable()) {
        what = "systemd is not running on this machine";
        return std::make_error_code(std::errc::not_supported);
    }
    if (!IsInstalled()) {
        what = "the service " + unitName_ + " is not installed";
        return std::make_error_code(std::errc::no_such_file_or_directory);
    }
    // systemctl stop returns once the unit has left the stopping state.
    // A service that would not stop is still removed.
    std::string ignored;
    RunSystemctl({"stop", unitName_}, ignored);
    RunSystemctl({"disable", unitName_}, ignored);
    // ENOENT is tolerated because the file may already be gone after the stop and disable steps.
    if (::unlink(UnitPath().c_str()) != 0 && errno != ENOENT) {
        const std::error_code ec{errno, std::generic_category()};
        what = "cannot remove " + UnitPath() + ": " + ec.message();
        return ec;
    }
    // The result of this final reload is the result of the whole call.
    return RunSystemctl({"daemon-reload"}, what);
}

std::error_code SystemdService::Start(std::string& what) const
{
    return RunSystemctl({"start", unitName_}, what);
}
