#pragma once

#include <chrono>
#include <string>
#include <vector>

// Stands in for the service manager's notification socket: the program
// under test finds it through NOTIFY_SOCKET and reports READY=1 and
// STOPPING=1 to it.
class NotifySocket {
public:
    explicit NotifySocket(const std::string& folder);
    ~NotifySocket();
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    const std::string& Path() const { return path_; }

    // Waits until a message holding the line has arrived (true), or the
    // time limit has passed (false).
    bool WaitFor(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(20));

    const std::vector<std::string>& Received() const { return received_; }

    // Forgets what has arrived so far, to wait for the next start.
    void Clear() { received_.clear(); }

private:
    bool Seen(const std::string& line) const;

    std::string path_;
    int fd_ = -1;
    std::vector<std::string> received_;
};
