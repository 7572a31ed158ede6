#pragma once

#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <ostream>
#include <string>
#include <vector>

// The services heard by their heartbeats: where each one's administration
// port is (the sender's address and the link port the heartbeat carries),
// when it was last heard and how often.
class HeartbeatTable {
public:
    struct Entry {
        std::string address;
        std::int32_t linkPort = 0;
        std::chrono::system_clock::time_point lastSeen;
        std::uint64_t count = 0;
    };

    // Records one heartbeat now; the service's entry.
    const Entry& Heard(const sockaddr_in& from, std::int32_t linkPort);

    const std::vector<Entry>& Entries() const { return entries_; }

    // "ADDRESS  link port N  last seen HH:MM:SS  (k heartbeats)".
    static std::string Line(const Entry& entry);
    // A JSON list of the entries, last seen as UTC ISO 8601 text.
    void PrintJson(std::ostream& out) const;

private:
    std::vector<Entry> entries_;
};
