#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>

// A throwaway installer: a shell script in a folder that every account can
// read, which writes what it was started with to a report file and then
// stays until the test releases it (or 30 seconds pass), so that a test can
// see it outlive the program that started it. The destructor releases it,
// waits for it to end and removes the folder.
class InstallerScript {
public:
    struct Report {
        std::string arg0;
        std::string arg1;
        int argc = 0;
        uid_t uid = 0;
        gid_t gid = 0;
        std::set<gid_t> groups;
        std::string workingFolder;
        std::string notifySocket; // "<unset>" when absent
        std::string home;
        std::string user;
        std::map<int, std::string> descriptors; // fd -> link target, while the script had only what it was given
        pid_t pid = 0;
        pid_t parent = 0;
        pid_t session = 0;
    };

    InstallerScript();
    ~InstallerScript();
    InstallerScript(const InstallerScript&) = delete;
    InstallerScript& operator=(const InstallerScript&) = delete;

    const std::string& Path() const { return path_; }

    // Waits until the report has been written; nullopt after the limit.
    std::optional<Report> WaitReport(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

    // True when a report is there now.
    bool Ran() const;

    // True once the script has ended (after its release).
    bool Ended() const;

    // Lets the script end; true once it has written that it ended.
    bool Release(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

private:
    std::string folder_;
    std::string path_;
    std::string report_;
    std::string release_;
    std::string ended_;
};
