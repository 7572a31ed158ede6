/*
 * Implements the tool's commands. OptionsOf gives the option list that CommandLine should accept
 * for a command name, and Run then hands the parsed line to the matching command. Most commands
 * parse a HOST[:PORT] with a default port and talk to the service over an AdminConnection (status,
 * configure, stop, upgrade) or a DatagramSocket (udp, upgrade with --udp); heartbeats only
 * listens, and set-password works on a local file. Secrets sit in small structs whose destructors
 * wipe them on every exit, exceptions included.
 */
#include "KivctlCommands.h"

#include "AdminConnection.h"
#include "AdminPassword.h"
#include "DatagramSocket.h"
#include "HeartbeatTable.h"
#include "KivctlError.h"
#include "KivctlOptions.h"
#include "PortEdit.h"
#include "SecretReader.h"
#include "StatusPrinter.h"
#include "UdpDatagram.h"
#include "UpgradeRequest.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <iostream>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint16_t kAdminPort = 3002;
constexpr std::uint16_t kUdpPort = 3003;
constexpr std::uint16_t kHeartbeatPort = 3005;

// CommandLine refuses anything not listed for a command, so a new option must be added here as
// well as read in its command.
constexpr CommandLine::Option kStatusOptions[] = {{"json", false}, {"help", false}, {"timeout", true}, {"wait", true}};
constexpr CommandLine::Option kStopOptions[] = {{"help", false}, {"timeout", true}, {"wait", true}};
constexpr CommandLine::Option kUdpOptions[] = {{"hex", true}, {"help", false}, {"timeout", true}, {"wait", true}};
constexpr CommandLine::Option kUpgradeOptions[] = {
    {"udp", false},         {"installer", true},       {"user", true},          {"domain", true},
    {"new-service", true},  {"new-console", true},     {"passphrase-file", true}, {"password-file", true},
    {"help", false},        {"timeout", true},         {"wait", true},
};
constexpr CommandLine::Option kHeartbeatOptions[] = {
    {"port", true}, {"seconds", true}, {"json", false}, {"help", false}};
constexpr CommandLine::Option kSetPasswordOptions[] = {{"password-file", true}, {"help", false}};
// configure uses PortEdit's option list and adds only --wait; having no --timeout, it calls Limit
// with timeoutIsLimit false.
constexpr CommandLine::Option kConfigureExtra[] = {{"wait", true}};

// Configure's own options plus --wait, assembled once.
std::span<const CommandLine::Option> ConfigureOptions()
{
    // Built on the first call and kept static, so the returned span stays valid for the rest of
    // the program.
    static const std::vector<CommandLine::Option> all = [] {
        std::vector<CommandLine::Option> v(PortEdit::Options().begin(), PortEdit::Options().end());
        v.insert(v.end(), std::begin(kConfigureExtra), std::end(kConfigureExtra));
        return v;
    }();
    return all;
}

// max doubles as the index of the first extra argument: with max 1 and two positionals, the
// message names Positionals()[1].
void ExpectPositionals(const CommandLine& line, std::size_t min, std::size_t max, const char* what)
{
    const std::size_t n = line.Positionals().size();
    if (n < min)
        throw KivctlError::Usage(std::string("missing ") + what);
    if (n > max)
        throw KivctlError::Usage("unexpected argument '" + line.Positionals()[max] + "'");
}

std::string ComName(int number)
{
    return "COM" + std::to_string(number);
}

// The row of the port in a status reply, or -1.
int RowOf(const AdminMessage::StatusReply& reply, const std::string& name)
{
    for (std::size_t i = 0; i < reply.ports.size(); ++i)
        if (reply.ports[i].name() == name)
            return static_cast<int>(i);
    return -1;
}

// Decides whether a status reply shows the record that was sent; a false result only makes
// Configure poll again.
bool ShowsChange(const mKIVPortRecord& shown, const mKIVPortRecord& sent)
{
    // A port that is not enabled keeps its last settings.
    if (!sent.enabled())
        return !shown.enabled();
    if (shown.enabled() != sent.enabled() || shown.stream().Differs(sent.stream()))
        return false;
    // A closed port shows its stored serial settings, an open one its live
    // line; both are the ones sent once the change has taken.
    return shown.serial().Equals(sent.serial());
}

// Lists each field where the shown record differs, giving the shown value with a leading space so
// it can follow "it shows", e.g. " enabled no".
std::string Differences(const mKIVPortRecord& shown, const mKIVPortRecord& sent)
{
    std::string out;
    if (shown.enabled() != sent.enabled())
        out += std::string(" enabled ") + (shown.enabled() ? "yes" : "no");
    if (shown.serial().Differs(sent.serial()))
        out += " serial " + shown.serial().Format();
    if (shown.stream().Differs(sent.stream()))
        out += " destination " + shown.stream().Format();
    return out;
}

// Written only by the signal handler and read by the heartbeat loop; volatile sig_atomic_t is the
// type a handler may set.
volatile std::sig_atomic_t interrupted = 0;

extern "C" void OnInterrupt(int)
{
    interrupted = 1;
}

// Wipes the secrets of an upgrade whichever way the command ends.
struct Secrets {
    std::string passPhrase;
    std::string password;
    std::string text;
    // Every member is wiped, even one already wiped inside Upgrade, so an exception at any step
    // still clears what was read.
    ~Secrets()
    {
        UpgradeRequest::Wipe(passPhrase);
        UpgradeRequest::Wipe(password);
        UpgradeRequest::Wipe(text);
    }
};

// "--user=" yields an empty string and is refused the same as an absent option.
std::string RequiredValue(const CommandLine& line, const char* name)
{
    auto value = line.Value(name);
    if (!value || value->empty())
        throw KivctlError::Usage(std::string("missing --") + name);
    return *value;
}

// '|' is refused in every field; commaToo also refuses ',' for the fields that pass true.
void RefuseSeparators(const std::string& value, const char* field, bool commaToo)
{
    if (value.find('|') != std::string::npos)
        throw KivctlError::Usage(std::string(field) + " holds '|', which the upgrade request cannot carry");
    if (commaToo && value.find(',') != std::string::npos)
        throw KivctlError::Usage(std::string(field) + " holds ',', which the upgrade request cannot carry");
}

// Wipes the entries of a new password whichever way the command ends.
struct NewPassword {
    std::string entry;
    std::string again;
    ~NewPassword()
    {
        UpgradeRequest::Wipe(entry);
        UpgradeRequest::Wipe(again);
    }
};

// Why a settings file could not be replaced, as far as can be told: the
// file is rewritten through a new file beside it, so its folder must be
// writable as well as the file readable.
std::string WriteTrouble(const std::string& path)
{
    // With no slash the folder is "."; for "/etc/x.ini" it is "/etc/", kept with its trailing
    // slash.
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return ": cannot create files in " + folder + ": " + std::strerror(errno);
    // Unreadability is reported only for a file that exists; when neither check finds a cause the
    // result is empty.
    if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), R_OK) != 0)
        return ": cannot read it: " + std::string(std::strerror(errno));
    return "";
}

} // namespace

// An unknown command gets an empty list, under which every option is refused as unknown.
std::span<const CommandLine::Option> KivctlCommands::OptionsOf(std::string_view command)
{
    if (command == "status")
        return kStatusOptions;
    if (command == "configure")
        return ConfigureOptions();
    if (command == "stop")
        return kStopOptions;
    if (command == "udp")
        return kUdpOptions;
    if (command == "upgrade")
        return kUpgradeOptions;
    if (command == "heartbeats")
        return kHeartbeatOptions;
    if (command == "set-password")
        return kSetPasswordOptions;
    return {};
}

void KivctlCommands::Run(std::string_view command, const CommandLine& line, std::ostream& out)
{
    if (command == "status")
        Status(line, out);
    else if (command == "configure")
        Configure(line, out);
    else if (command == "stop")
        Stop(line, out);
    else if (command == "udp")
        Udp(line, out);
    else if (command == "upgrade")
        Upgrade(line, out);
    else if (command == "heartbeats")
        Heartbeats(line, out);
    else if (command == "set-password")
        SetPassword(line, out);
    else
        throw KivctlError::Usage("unknown command '" + std::string(command) + "'");
}

// --wait wins over --timeout, and --timeout is looked at only when timeoutIsLimit is true; with
// neither the limit is 5 s.
std::chrono::milliseconds KivctlCommands::Limit(const CommandLine& line, bool timeoutIsLimit)
{
    std::optional<std::string> text = line.Value("wait");
    const char* name = "--wait";
    if (!text && timeoutIsLimit) {
        text = line.Value("timeout");
        name = "--timeout";
    }
    if (!text)
        return 5s;
    const double seconds = KivctlOptions::ParseSeconds(*text, 0.001, 3600.0, name);
    // Rounded to the nearest millisecond: 1.2345 s gives 1234.5 + 0.5 = 1235 ms; the 0.001 s floor
    // keeps the result at least 1 ms.
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0 + 0.5));
}

void KivctlCommands::Status(const CommandLine& line, std::ostream& out)
{
    ExpectPositionals(line, 1, 1, "HOST[:PORT]");
    const auto service = KivctlOptions::ParseEndpoint(line.Positionals()[0], kAdminPort);
    AdminConnection connection(service, Limit(line, true));
    const auto reply = connection.Status();
    if (line.Has("json"))
        StatusPrinter::PrintJson(reply, out);
    else
        StatusPrinter::PrintText(reply, out);
}

void KivctlCommands::Configure(const CommandLine& line, std::ostream& out)
{
    ExpectPositionals(line, 2, 2, "HOST[:PORT] COMn");
    const auto service = KivctlOptions::ParseEndpoint(line.Positionals()[0], kAdminPort);
    const std::string name = ComName(KivctlOptions::ParseComNumber(line.Positionals()[1]));
    // The edit is parsed before connecting, so a bad option fails without touching the service.
    const PortEdit edit = PortEdit::FromCommandLine(line);
    const auto limit = Limit(line, false);

    AdminConnection connection(service, limit);
    const auto before = connection.Status();
    const int row = RowOf(before, name);
    if (row < 0)
        throw KivctlError::Failure("cannot configure " + name + " on " + service.Text() +
                                   ": the service has no such port");
    const mKIVPortRecord& current = before.ports[static_cast<std::size_t>(row)];
    const mKIVPortRecord sent = edit.ApplyTo(current);
    // Refused before anything is sent: a disabled port would drop the new serial or destination
    // settings, and the polling below could never see them.
    if (!sent.enabled() && (sent.serial().Differs(current.serial()) || sent.stream().Differs(current.stream())))
        throw KivctlError::Usage(name + " is not enabled, and the service keeps no settings of a port that is "
                                 "not: add --enable");
    // The row found in the first status reply addresses the port in the request, narrowed to one
    // byte.
    connection.Send(AdminMessage::BuildConfigureRequest(static_cast<std::uint8_t>(row), sent), "configure request");

    // The service takes one receive as one message: a status request sent
    // right behind the configure request could be read together with it
    // and both be ignored. So ask again, a little apart, until the change
    // shows or the time is up.
    const auto deadline = Clock::now() + limit;
    std::string last = "no status reply";
    // Pauses run 50, 100, 200, 400, 400 ms and so on; the deadline is checked only between tries,
    // so the last status exchange may end after it.
    for (auto pause = 50ms; Clock::now() < deadline; pause = std::min(pause * 2, 400ms)) {
        std::this_thread::sleep_for(pause);
        const auto after = connection.Status();
        const int now = RowOf(after, name);
        if (now < 0) {
            // A missing port is kept as the reason but does not end the loop, since a later reply
            // may list it again.
            last = "the port is gone";
            continue;
        }
        const mKIVPortRecord& shown = after.ports[static_cast<std::size_t>(now)];
        if (ShowsChange(shown, sent)) {
            out << "Configured " << name << " on " << service.Text() << ": " << StatusPrinter::StateText(shown)
                << ", " << StatusPrinter::ConnectionText(shown) << ", " << shown.serial().Format() << "\n";
            return;
        }
        // If time runs out, only the last reply's differences are reported.
        last = "it shows" + Differences(shown, sent);
    }
    throw KivctlError::Failure("configure " + name + " on " + service.Text() +
                               ": the service does not show the change: " + last);
}

void KivctlCommands::Stop(const CommandLine& line, std::ostream& out)
{
    ExpectPositionals(line, 1, 1, "HOST[:PORT]");
    const auto service = KivctlOptions::ParseEndpoint(line.Positionals()[0], kAdminPort);
    AdminConnection connection(service, Limit(line, true));
    // Success is judged by the service dropping the connection, not by any reply.
    connection.Send(AdminMessage::BuildStopRequest(), "stop request");
    if (!connection.WaitClosed())
        throw KivctlError::Failure("stop " + service.Text() + ": the service still holds the connection");
    out << "Stopped the service at " << service.Text() << "\n";
}

void KivctlCommands::Udp(const CommandLine& line, std::ostream& out)
{
    const auto& args = line.Positionals();
    // Two positionals are the least any UDP verb needs; each verb checks its exact count below.
    if (args.size() < 2)
        throw KivctlError::Usage(args.empty() ? "missing HOST[:PORT]" : "missing the UDP command");
    const auto service = KivctlOptions::ParseEndpoint(args[0], kUdpPort);
    const std::string& verb = args[1];
    // --hex with any other verb is refused before that verb's own arguments are checked.
    if (line.Has("hex") && verb != "write")
        throw KivctlError::Usage("--hex belongs to write");

    if (verb == "version") {
        ExpectPositionals(line, 2, 2, "");
        const auto limit = Limit(line, true);
        auto socket = DatagramSocket::To(service);
        socket.Send(UdpDatagram::BuildVersionQuery(), "version query");
        // Datagrams that are not a version reply are skipped and the wait goes on with the time
        // left, so a stray packet cannot end the command early.
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            // left can reach zero or less near the deadline; Receive then polls without waiting.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            const auto reply = socket.Receive(left, "version reply");
            if (!reply)
                continue;
            if (const auto text = UdpDatagram::ParseVersionReply(reply->bytes)) {
                out << *text << "\n";
                return;
            }
        }
        throw KivctlError::Failure("no version reply from " + service.Text() + " within " +
                                   std::to_string(limit.count()) + " ms");
    }

    std::vector<std::uint8_t> datagram;
    const char* what = "datagram";
    if (verb == "write") {
        // With --hex the data come from the option, so only COMn is positional; otherwise DATA is
        // the fourth positional, sent as its raw bytes.
        if (line.Has("hex")) {
            ExpectPositionals(line, 3, 3, "COMn");
            datagram = UdpDatagram::BuildWrite(KivctlOptions::ParseComNumber(args[2]),
                                               KivctlOptions::ParseHex(*line.Value("hex"), "--hex"));
        } else {
            ExpectPositionals(line, 4, 4, "COMn DATA");
            datagram = UdpDatagram::BuildWrite(KivctlOptions::ParseComNumber(args[2]),
                                               std::vector<std::uint8_t>(args[3].begin(), args[3].end()));
        }
        what = "write datagram";
    } else if (verb == "rts" || verb == "dtr" || verb == "cts") {
        ExpectPositionals(line, 4, 4, "COMn on|off");
        const int com = KivctlOptions::ParseComNumber(args[2]);
        const bool on = KivctlOptions::ParseOnOff(args[3], verb);
        // Only rts, dtr and cts reach here, so the last branch is cts.
        datagram = verb == "rts" ? UdpDatagram::BuildRts(com, on)
                   : verb == "dtr" ? UdpDatagram::BuildDtr(com, on)
                                   : UdpDatagram::BuildCtsFlow(com, on);
        what = "line datagram";
    } else if (verb == "baud") {
        ExpectPositionals(line, 4, 4, "COMn RATE");
        datagram = UdpDatagram::BuildBaud(KivctlOptions::ParseComNumber(args[2]), KivctlOptions::ParseBaud(args[3]));
        what = "baud datagram";
    } else {
        throw KivctlError::Usage("unknown UDP command '" + verb + "'");
    }
    // The check is on the whole built datagram, after the verb's own bytes were added to the data.
    if (datagram.size() > 2048)
        throw KivctlError::Usage("DATA: more than 2044 bytes do not fit one datagram of the service");
    // No reply is awaited: the command reports success once the send call has taken the whole
    // datagram.
    auto socket = DatagramSocket::To(service);
    socket.Send(datagram, what);
    out << "Sent " << verb << " to " << service.Text() << "\n";
}

void KivctlCommands::Upgrade(const CommandLine& line, std::ostream& out)
{
    ExpectPositionals(line, 1, 1, "HOST[:PORT]");
    const bool udp = line.Has("udp");
    // --udp changes the default port as well as the transport.
    const auto service = KivctlOptions::ParseEndpoint(line.Positionals()[0], udp ? kUdpPort : kAdminPort);
    const std::string installer = RequiredValue(line, "installer");
    const std::string user = RequiredValue(line, "user");
    const std::string domain = line.Value("domain").value_or(std::string());
    const std::string newService = RequiredValue(line, "new-service");
    const std::string newConsole = RequiredValue(line, "new-console");
    // The installer and new console may hold commas; the user, domain and new service may hold
    // neither separator.
    RefuseSeparators(installer, "--installer", false);
    RefuseSeparators(user, "--user", true);
    RefuseSeparators(domain, "--domain", true);
    RefuseSeparators(newService, "--new-service", true);
    RefuseSeparators(newConsole, "--new-console", false);
    // Computed before any secret is read, so a bad --wait or --timeout fails before any secret is
    // asked for.
    const auto limit = Limit(line, true);

    Secrets secrets;
    SecretReader::Read(line.Value("passphrase-file"), "upgrade pass phrase", secrets.passPhrase);
    SecretReader::Read(line.Value("password-file"), "password of " + user, secrets.password);
    // Only the password is checked here: the other fields were checked above, and the pass phrase
    // is not part of the request text.
    if (secrets.password.find('|') != std::string::npos || secrets.password.find(',') != std::string::npos)
        throw KivctlError::Usage("the password holds '|' or ',', which the upgrade request cannot carry");
    secrets.text = UpgradeRequest::BuildText(installer, user, domain, secrets.password, newService, newConsole);
    // The password is wiped as soon as it is inside the request text, which in turn is wiped once
    // encrypted.
    UpgradeRequest::Wipe(secrets.password);
    // The size limit is checked on the plain text, before encryption.
    const std::size_t most = udp ? 2045 : AdminMessage::kMaxUpgradeCipherText;
    if (secrets.text.size() > most)
        throw KivctlError::Usage("the upgrade request is " + std::to_string(secrets.text.size()) +
                                 " bytes long; at most " + std::to_string(most) + " fit");
    std::vector<std::uint8_t> cipherText = UpgradeRequest::Encrypt(secrets.text, secrets.passPhrase);
    UpgradeRequest::Wipe(secrets.passPhrase);
    UpgradeRequest::Wipe(secrets.text);

    if (udp) {
        auto socket = DatagramSocket::To(service);
        socket.Send(UdpDatagram::BuildUpgrade(cipherText), "upgrade datagram");
        out << "Sent the upgrade request to " << service.Text() << " by UDP\n";
        return;
    }
    AdminConnection connection(service, limit);
    connection.Send(AdminMessage::BuildUpgradeRequest(cipherText), "upgrade request");
    // A false result is not an error; the command still ends normally with the message below.
    if (connection.WaitUpgradeAcknowledgement())
        out << "Sent the upgrade request to " << service.Text() << "; the service acknowledged it\n";
    else
        out << "Sent the upgrade request to " << service.Text()
            << "; no acknowledgement (one comes only to clients on the service's own computer, and only "
               "when the request was accepted)\n";
}

void KivctlCommands::Heartbeats(const CommandLine& line, std::ostream& out)
{
    ExpectPositionals(line, 0, 0, "");
    const std::uint16_t port =
        line.Value("port")
            ? static_cast<std::uint16_t>(KivctlOptions::ParseInteger(*line.Value("port"), 1, 65535, "--port"))
            : kHeartbeatPort;
    // Without --seconds end stays empty and only SIGINT or SIGTERM ends the loop; "--seconds 0"
    // ends it at the first check.
    std::optional<Clock::time_point> end;
    if (auto seconds = line.Value("seconds"))
        end = Clock::now() + std::chrono::milliseconds(static_cast<long long>(
                                 KivctlOptions::ParseSeconds(*seconds, 0.0, 86400.0 * 365, "--seconds") * 1000.0));
    const bool json = line.Has("json");

    auto socket = DatagramSocket::Listening(port);
    // Cleared before the handlers are installed, so a signal caught in an earlier run does not end
    // this one at once.
    interrupted = 0;
    // Both signals only set the flag; the saved handlers are put back once the loop ends.
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    struct sigaction savedInt {}, savedTerm {};
    ::sigaction(SIGINT, &action, &savedInt);
    ::sigaction(SIGTERM, &action, &savedTerm);

    HeartbeatTable table;
    // Redrawing in place happens only when writing to the real standard output and it is a
    // terminal; other streams get one appended line per heartbeat.
    const bool onTerminal = &out == &std::cout && ::isatty(STDOUT_FILENO) == 1;
    if (!json)
        out << "Listening for heartbeats on UDP port " << port << "\n" << std::flush;
    while (!interrupted) {
        auto wait = 1000ms;
        if (end) {
            if (Clock::now() >= *end)
                break;
            // The extra 1 ms lets the last wait reach past the end: with 0.7 ms left the cast
            // gives 0, plus 1 is 1 ms, and the next turn sees the time up.
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(*end - Clock::now()) + 1ms);
        }
        const auto datagram = socket.Receive(wait, "heartbeat");
        if (!datagram)
            continue;
        // Datagrams that do not parse as a heartbeat are ignored and not counted.
        const auto linkPort = UdpDatagram::ParseHeartbeat(datagram->bytes);
        if (!linkPort)
            continue;
        const auto& entry = table.Heard(datagram->from, *linkPort);
        // In JSON mode nothing is printed until the loop ends, so the output is one JSON list.
        if (json)
            continue;
        if (onTerminal) {
            // Redrawn in place: one line per service, newest times.
            out << "\033[H\033[J" << "Heartbeats on UDP port " << port << "\n";
            for (const auto& each : table.Entries())
                out << HeartbeatTable::Line(each) << "\n";
            out << std::flush;
        } else {
            out << HeartbeatTable::Line(entry) << "\n" << std::flush;
        }
    }
    ::sigaction(SIGINT, &savedInt, nullptr);
    ::sigaction(SIGTERM, &savedTerm, nullptr);
    // Printed after the handlers are restored, also when a signal ended the loop.
    if (json)
        table.PrintJson(out);
}

void KivctlCommands::SetPassword(const CommandLine& line, std::ostream& out)
{
    ExpectPositionals(line, 1, 1, "INI_FILE");
    const std::string& path = line.Positionals()[0];
    if (path.empty())
        throw KivctlError::Usage("INI_FILE is empty");

    NewPassword password;
    const auto file = line.Value("password-file");
    SecretReader::Read(file, "new administrator password", password.entry);
    // Without --password-file the password is read a second time and both entries must match.
    if (!file) {
        SecretReader::Read(file, "new administrator password again", password.again);
        if (password.entry != password.again)
            throw KivctlError::Failure("the two entries differ; " + path + " is unchanged");
    }
    // Each refusal leaves the file untouched, since nothing is written until the hash exists.
    if (password.entry.empty())
        throw KivctlError::Failure("the password is empty; " + path + " is unchanged");
    if (password.entry.find('\0') != std::string::npos)
        throw KivctlError::Failure("the password holds a NUL byte; " + path + " is unchanged");

    // The entry is wiped right after hashing, before the hash is checked or written.
    const std::string hash = AdminPassword::Hash(password.entry);
    UpgradeRequest::Wipe(password.entry);
    if (hash.empty())
        throw KivctlError::Failure("cannot hash the password: libcrypt offers neither yescrypt nor SHA-512; " +
                                   path + " is unchanged");
    // WriteTrouble only adds a guessed cause; when it finds none the message ends with the path.
    if (!AdminPassword::WriteHash(path, hash))
        throw KivctlError::Failure("cannot write the password hash into " + path + WriteTrouble(path));
    out << "Set the administrator password in " << path << "\n";
}
