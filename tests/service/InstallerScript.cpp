/*
 * Builds a throwaway installer script in a fresh temporary folder and reads back what the script
 * reports about how it was started. The constructor writes kScript and a world-writable report
 * subfolder. Once run, the script writes its report under a temporary name and renames it, so the
 * report file exists only when complete; Ran and WaitReport poll for it, and Parse turns its
 * key=value lines into a Report. The script then waits for a release file (at most 600 polls of 50
 * ms) and writes an ended file. Release creates the release file and polls for the ended file; the
 * destructor does this when a report exists, then removes the folder.
 */
#include "InstallerScript.h"

#include "KivInstance.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The descriptors are listed first, before the shell opens anything of its
// own for the report. The glob itself and a command substitution may add a
// descriptor of the shell; tests look only at 0..2 and for leaked ones.
constexpr const char* kScript = R"SH(#!/bin/sh
fds=
for f in /proc/$$/fd/*; do
  fds="$fds${f##*/}=$(readlink "$f")
"
done
dir=$(dirname "$0")
out="$dir/report/report"
{
  printf 'arg0=%s\n' "$0"
  printf 'argc=%s\n' "$#"
  printf 'arg1=%s\n' "$1"
  printf 'uid=%s\n' "$(id -u)"
  printf 'gid=%s\n' "$(id -g)"
  printf 'groups=%s\n' "$(id -G)"
  printf 'cwd=%s\n' "$(pwd)"
  printf 'notify=%s\n' "${NOTIFY_SOCKET-<unset>}"
  printf 'home=%s\n' "$HOME"
  printf 'user=%s\n' "$USER"
  printf 'stat=%s\n' "$(cat /proc/$$/stat)"
  printf '%s' "$fds" | sed 's/^/fd=/'
} > "$out.tmp" && mv "$out.tmp" "$out"
i=0
while [ ! -e "$dir/report/release" ] && [ $i -lt 600 ]; do
  sleep 0.05
  i=$((i + 1))
done
: > "$dir/report/ended"
)SH";

std::string ValueOf(const std::string& line, const std::string& key)
{
    // rfind with position 0 only matches at the start, so this is a prefix test; "3=/dev/null"
    // with key "3" gives "/dev/null", and a line without the prefix gives an empty string.
    return line.rfind(key + "=", 0) == 0 ? line.substr(key.size() + 1) : std::string();
}

std::optional<InstallerScript::Report> Parse(const std::string& text)
{
    InstallerScript::Report report;
    std::istringstream in(text);
    std::string line;
    bool sawStat = false;
    while (std::getline(in, line)) {
        // Lines split at the first '=', so "fd=3=/dev/null" yields key "fd" and value
        // "3=/dev/null"; a line with no '=' becomes a key with an empty value and matches nothing
        // below.
        const std::string key = line.substr(0, line.find('='));
        const std::string value = line.find('=') == std::string::npos ? "" : line.substr(line.find('=') + 1);
        if (key == "arg0")
            report.arg0 = value;
        else if (key == "arg1")
            report.arg1 = value;
        else if (key == "argc")
            report.argc = std::stoi(value);
        else if (key == "uid")
            report.uid = static_cast<uid_t>(std::stoul(value));
        else if (key == "gid")
            report.gid = static_cast<gid_t>(std::stoul(value));
        else if (key == "groups") {
            // id -G prints the numeric ids separated by spaces; reading stops at the first token
            // that is not a number.
            std::istringstream ids(value);
            unsigned long id = 0;
            while (ids >> id)
                report.groups.insert(static_cast<gid_t>(id));
        } else if (key == "cwd")
            report.workingFolder = value;
        else if (key == "notify")
            report.notifySocket = value;
        else if (key == "home")
            report.home = value;
        else if (key == "user")
            report.user = value;
        else if (key == "stat") {
            // pid (comm) state ppid pgrp session ...
            const std::size_t close = value.rfind(')');
            if (close == std::string::npos)
                return std::nullopt;
            // stol reads only the leading pid and stops at the space before "(".
            report.pid = static_cast<pid_t>(std::stol(value));
            std::istringstream rest(value.substr(close + 1));
            std::string state;
            long parent = 0, group = 0, session = 0;
            // The fields after ")" are state, parent, process group and session; for ") S 1 4321
            // 4321" the report gets parent 1 and session 4321.
            rest >> state >> parent >> group >> session;
            report.parent = static_cast<pid_t>(parent);
            report.session = static_cast<pid_t>(session);
            sawStat = true;
        } else if (key == "fd") {
            const std::string fd = value.substr(0, value.find('='));
            // Only all-digit descriptor names are kept, so an entry such as an unexpanded glob is
            // dropped rather than passed to stoi.
            if (!fd.empty() && fd.find_first_not_of("0123456789") == std::string::npos)
                report.descriptors[std::stoi(fd)] = ValueOf(value, fd);
        }
    }
    // Without the stat line, the parent and session would stay at 0, so the report is treated as
    // unreadable.
    if (!sawStat)
        return std::nullopt;
    return report;
}

} // namespace

InstallerScript::InstallerScript()
{
    // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is passed as
    // writable string data.
    std::string pattern = (fs::temp_directory_path() / "kiv-installer-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    path_ = folder_ + "/KIVInstall";
    const std::string reportFolder = folder_ + "/report";
    report_ = reportFolder + "/report";
    release_ = reportFolder + "/release";
    ended_ = reportFolder + "/ended";
    WriteWholeFile(path_, kScript);
    // The report folder must exist before the script runs, because the script's redirection into
    // it does not create it.
    fs::create_directory(reportFolder);
    // Any account may run the script and write its report.
    ::chmod(folder_.c_str(), 0755);
    ::chmod(path_.c_str(), 0755);
    ::chmod(reportFolder.c_str(), 01777);
}

InstallerScript::~InstallerScript()
{
    // Releasing only when a report exists avoids waiting 10 s for an ended file that a script that
    // never started would never write.
    if (Ran())
        Release(10s);
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    fs::remove_all(folder_, ec);
}

std::optional<InstallerScript::Report> InstallerScript::WaitReport(std::chrono::milliseconds limit) const
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Ran turns true only after the script's rename, so the file parsed here is already
        // complete.
        if (Ran())
            return Parse(ReadWholeFile(report_));
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

bool InstallerScript::Ran() const
{
    return fs::exists(report_);
}

bool InstallerScript::Ended() const
{
    return fs::exists(ended_);
}

bool InstallerScript::Release(std::chrono::milliseconds limit) const
{
    // The script polls for this file every 50 ms; after it appears, the script writes the ended
    // file that the loop below waits for.
    WriteWholeFile(release_, "");
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(ended_)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}
