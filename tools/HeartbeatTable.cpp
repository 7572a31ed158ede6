/*
 * Keeps one entry per pair of sender address and link port, in the order first heard, and updates
 * its time and count on each heartbeat. Line formats an entry in local time for display, and
 * PrintJson writes every entry with a UTC timestamp; both go through TimeText.
 */
#include "HeartbeatTable.h"

#include "JsonText.h"
#include "SocketAddress.h"

#include <ctime>

namespace {

std::string TimeText(std::chrono::system_clock::time_point at, const char* format, bool utc)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm parts{};
    if (utc)
        ::gmtime_r(&t, &parts);
    else
        ::localtime_r(&t, &parts);
    char text[64] = {};
    std::strftime(text, sizeof text, format, &parts);
    return text;
}

} // namespace

const HeartbeatTable::Entry& HeartbeatTable::Heard(const sockaddr_in& from, std::int32_t linkPort)
{
    const std::string address = SocketAddress::Text(from);
    // A linear search, so a sender heard on two link ports gets two entries. The returned
    // reference stays valid only until a new entry makes the vector grow.
    for (Entry& entry : entries_) {
        if (entry.address == address && entry.linkPort == linkPort) {
            entry.lastSeen = std::chrono::system_clock::now();
            ++entry.count;
            return entry;
        }
    }
    entries_.push_back(Entry{address, linkPort, std::chrono::system_clock::now(), 1});
    return entries_.back();
}

std::string HeartbeatTable::Line(const Entry& entry)
{
    return entry.address + "  link port " + std::to_string(entry.linkPort) + "  last seen " +
           TimeText(entry.lastSeen, "%H:%M:%S", false) + "  (" + std::to_string(entry.count) +
           (entry.count == 1 ? " heartbeat)" : " heartbeats)");
}

void HeartbeatTable::PrintJson(std::ostream& out) const
{
    out << "[";
    bool first = true;
    for (const Entry& entry : entries_) {
        out << (first ? "" : ",") << "{\"address\":" << JsonText::Quote(entry.address)
            << ",\"linkPort\":" << entry.linkPort
            << ",\"lastSeen\":" << JsonText::Quote(TimeText(entry.lastSeen, "%Y-%m-%dT%H:%M:%SZ", true))
            << ",\"count\":" << entry.count << "}";
        first = false;
    }
    out << "]\n";
}
