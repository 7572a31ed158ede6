/*
 * Renders a status reply either for people or as JSON. The helpers turn the header's version and
 * OS record, and each port's enabled flag, serial status and stream settings, into short texts.
 * PrintText and PrintJson share these helpers, so both outputs show the same status, connection
 * and escaped ID.
 */
#include "StatusPrinter.h"

#include "JsonText.h"

#include <algorithm>
#include <cstdio>
#include <iomanip>
#include <vector>

namespace {

// Indexed by the port's state value 0..2. StateText prints any other value as a number.
constexpr const char* kStateTexts[] = {"IDLE", "DOWNLOADING", "ATTEMPT CONNECT"};

bool IsOpen(const mKIVPortRecord& port)
{
    return port.enabled() != 0 && port.serialStatus().open() != 0;
}

// Used by PrintJson for fixed decimals; for example, 0.5 with "%.2f" gives 0.50.
std::string Number(double value, const char* format)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

} // namespace

std::string StatusPrinter::VersionText(const mKIVStatusHeader& header)
{
    return std::to_string(header.versionMS() >> 16) + "." + std::to_string(header.versionMS() & 0xFFFF) + "." +
           std::to_string(header.versionLS() >> 16) + "." + std::to_string(header.versionLS() & 0xFFFF);
}

std::string StatusPrinter::OsText(const mKIVStatusHeader& header)
{
    const OsVersionRecord& os = header.os();
    const std::string text = os.Text();
    // A Linux record prefers its text and falls back to the kernel numbers. Platform 1 prints 95
    // or 98 by version: 4.10 gives 98 and 4.0 gives 95. Any other platform prints major.minor, its
    // text and the low 16 bits of build, adding "NT " for major 4 or below.
    if (os.platformId == kPlatformIdLinux) {
        if (!text.empty())
            return "Linux: " + text;
        return "Linux, kernel " + std::to_string(os.major) + "." + std::to_string(os.minor) + "." +
               std::to_string(os.build);
    }
    if (os.platformId == 1)
        return std::string("Windows ") + ((os.major > 4 || (os.major == 4 && os.minor > 0)) ? "98" : "95");
    return std::string("Windows ") + (os.major > 4 ? "" : "NT ") + std::to_string(os.major) + "." +
           std::to_string(os.minor) + " " + text + " (Build " + std::to_string(os.build & 0xFFFF) + ")";
}

std::string StatusPrinter::StateText(const mKIVPortRecord& port)
{
    // Enabled is checked before open, so a disabled port reads Not Enabled whatever its serial
    // status.
    if (port.enabled() == 0)
        return "Not Enabled";
    if (port.serialStatus().open() == 0)
        return "Not Open";
    const auto state = port.state();
    if (state >= 0 && state < 3)
        return kStateTexts[state];
    return "STATE " + std::to_string(state);
}

std::string StatusPrinter::ConnectionText(const mKIVPortRecord& port)
{
    const mStreamSettings stream = port.stream();
    if (stream.host().empty())
        return "listen";
    return stream.host() + ":" + std::to_string(stream.port());
}

void StatusPrinter::PrintText(const AdminMessage::StatusReply& reply, std::ostream& out)
{
    out << "KIV Version: " << VersionText(reply.header) << "\n";
    out << "OS Version: " << OsText(reply.header) << "\n";
    if (reply.ports.empty()) {
        out << "No ports.\n";
        return;
    }
    const std::vector<std::string> heads = {"Port", "Status", "Tx", "Rx", "Enabled", "Connection", "Settings", "Id"};
    std::vector<std::vector<std::string>> rows;
    for (const mKIVPortRecord& port : reply.ports) {
        const mSerialStatus status = port.serialStatus();
        rows.push_back({port.name(), StateText(port), std::to_string(status.sent()),
                        std::to_string(status.received()), port.enabled() ? "yes" : "no", ConnectionText(port),
                        port.serial().Format(), mStreamSettings::EscapeText(port.stream().idText())});
    }
    // Each column is as wide as its widest cell or heading. Every cell but the last is padded to
    // that width plus two blanks, so lines carry no trailing blanks.
    std::vector<std::size_t> widths(heads.size());
    for (std::size_t c = 0; c < heads.size(); ++c) {
        widths[c] = heads[c].size();
        for (const auto& row : rows)
            widths[c] = std::max(widths[c], row[c].size());
    }
    const auto printRow = [&](const std::vector<std::string>& cells) {
        std::string line;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            line += cells[c];
            if (c + 1 < cells.size())
                line += std::string(widths[c] - cells[c].size() + 2, ' ');
        }
        out << line << "\n";
    };
    printRow(heads);
    for (const auto& row : rows)
        printRow(row);
}

// Writes one JSON object on one line, with a comma before every port after the first. Strings go
// through JsonText::Quote and record numbers are written raw. timeout and delay get six decimals,
// connect gets two.
void StatusPrinter::PrintJson(const AdminMessage::StatusReply& reply, std::ostream& out)
{
    out << "{\"version\":" << JsonText::Quote(VersionText(reply.header))
        << ",\"os\":" << JsonText::Quote(OsText(reply.header)) << ",\"ports\":[";
    bool first = true;
    for (const mKIVPortRecord& port : reply.ports) {
        const mSerialStatus status = port.serialStatus();
        const mStreamSettings stream = port.stream();
        out << (first ? "" : ",") << "{\"name\":" << JsonText::Quote(port.name())
            << ",\"status\":" << JsonText::Quote(StateText(port)) << ",\"state\":" << port.state()
            << ",\"enabled\":" << (port.enabled() ? "true" : "false")
            << ",\"open\":" << (IsOpen(port) ? "true" : "false") << ",\"tx\":" << status.sent()
            << ",\"rx\":" << status.received() << ",\"connection\":" << JsonText::Quote(ConnectionText(port))
            << ",\"host\":" << JsonText::Quote(stream.host()) << ",\"port\":" << stream.port()
            << ",\"serial\":" << JsonText::Quote(port.serial().Format())
            << ",\"id\":" << JsonText::Quote(mStreamSettings::EscapeText(stream.idText()))
            << ",\"block\":" << stream.rxLen() << ",\"timeout\":" << Number(stream.timeout(), "%.6f")
            << ",\"connect\":" << Number(stream.connect(), "%.2f") << ",\"delay\":" << Number(stream.delay(), "%.6f")
            << ",\"keepalive\":" << (stream.keepAlive() ? "true" : "false")
            << ",\"encrypt\":" << (stream.encrypted() ? "true" : "false")
            << ",\"autoconnect\":" << (stream.autoConnect() ? "true" : "false") << "}";
        first = false;
    }
    out << "]}\n";
}
