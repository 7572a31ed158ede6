#pragma once

#include "AdminMessage.h"

#include <ostream>
#include <string>

// A status reply as the operator reads it: the service's version, its
// operating system, and one row per port; or the same as one JSON object.
class StatusPrinter {
public:
    // "a.b.c.d" of the two file version words.
    static std::string VersionText(const mKIVStatusHeader& header);
    // A Linux record's own text; a Windows record's text in the console's form.
    static std::string OsText(const mKIVStatusHeader& header);
    // "Not Enabled", "Not Open", or the text of the connection state.
    static std::string StateText(const mKIVPortRecord& port);
    // "host:port", or "listen" when the port has no destination host.
    static std::string ConnectionText(const mKIVPortRecord& port);

    static void PrintText(const AdminMessage::StatusReply& reply, std::ostream& out);
    static void PrintJson(const AdminMessage::StatusReply& reply, std::ostream& out);
};
