#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// A copy of the KIV program in an empty temporary folder of its own, so
// that each test has its own KIV.ini beside the program. Processes started
// from it are killed and reaped when the object goes.
class KivInstance {
public:
    KivInstance();
    ~KivInstance();
    KivInstance(const KivInstance&) = delete;
    KivInstance& operator=(const KivInstance&) = delete;

    const std::string& Folder() const { return folder_; }
    const std::string& Program() const { return program_; }
    std::string IniPath() const { return folder_ + "/KIV.ini"; }

    void WriteIni(const std::string& text) const;

    // Starts the program with the arguments, in workingDir (default: its
    // folder), with the extra environment variables; stderr goes to a file
    // that Stderr() reads.
    pid_t Start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                const std::string& workingDir = {});

    // Waits for pid to end; its exit code, or nullopt after the time limit
    // (or when it died of a signal: then -signal number).
    std::optional<int> WaitExit(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(20));

    // Starts the program and waits for it to end.
    std::optional<int> Run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                           const std::string& workingDir = {});

    std::string Stderr() const;

private:
    std::string folder_;
    std::string program_;
    std::vector<pid_t> children_;
};

// A service name that no other test, and no real service, uses.
std::string UniqueServiceName(const std::string& stem);

// A fresh empty temporary folder, removed with its contents by the destructor.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& text);
