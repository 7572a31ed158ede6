/*
 * Holds the help texts as constant strings. Tool gives the text for the whole program, and Command
 * picks one command's text by exact name. Each text ends in a newline, so callers can write it as
 * it is. An unknown name yields an empty string, the same signal KivctlCommands::OptionsOf gives
 * with an empty option list.
 */
#include "KivctlUsage.h"

namespace {

// Each text starts with its usage line, followed by indented lines of explanation.
constexpr const char* kStatus =
    "usage: kivctl status HOST[:PORT] [--json] [--timeout S]\n"
    "  Shows the service's version, its operating system and one row per port.\n"
    "  PORT is the administration port (default 3002); --json prints one JSON object.\n";

// The \\NN in the --id line is a C++ escape for one backslash, so the printed text reads \NN. This
// text names --timeout as a port setting, which is why Tool's text sends configure users to
// --wait.
constexpr const char* kConfigure =
    "usage: kivctl configure HOST[:PORT] COMn [options] [--wait S]\n"
    "  Changes one port, starting from its current record, and checks the change.\n"
    "  --enable | --disable          open the port or leave it closed\n"
    "  --serial B,D,P,S[,R,T,C,S]    baud, data bits, parity (N O E M S), stop bits[, rts, dtr, cts, dsr]\n"
    "  --host NAME                   destination host (empty: listen)\n"
    "  --port N                      destination TCP port\n"
    "  --block N                     block size in bytes\n"
    "  --timeout S                   seconds to wait for further bytes of a block\n"
    "  --id TEXT                     ID text sent at the head of a connection (\\NN escapes)\n"
    "  --connect S                   seconds between connect attempts\n"
    "  --delay S                     seconds of pause after each byte written to the port\n"
    "  --keepalive on|off  --encrypt on|off  --autoconnect on|off\n";

constexpr const char* kStop =
    "usage: kivctl stop HOST[:PORT] [--timeout S]\n"
    "  Stops the service and waits for it to close the connection.\n";

// These rates are plain text. ParseBaud checks rates against UdpDatagram::kBaudDigits, so changing
// one list does not change the other.
constexpr const char* kUdp =
    "usage: kivctl udp HOST[:PORT] COMMAND [--timeout S]\n"
    "  PORT is the service's UDP port (default 3003). COMMAND is one of:\n"
    "  write COMn DATA | write COMn --hex HEX   write bytes to the port\n"
    "  rts COMn on|off | dtr COMn on|off        switch a line\n"
    "  cts COMn on|off                          switch CTS flow control\n"
    "  baud COMn RATE                           300 600 1200 2400 4800 9600 19200 38400 57600 115200\n"
    "  version                                  ask the service's version\n";

// The secrets are described as coming from files or the terminal, which are the two sources
// SecretReader::Read offers.
constexpr const char* kUpgrade =
    "usage: kivctl upgrade HOST[:PORT] [--udp] --installer PATH --user U [--domain D]\n"
    "                      --new-service PATH --new-console PATH\n"
    "                      [--passphrase-file F] [--password-file F] [--timeout S]\n"
    "  Sends an encrypted upgrade request (TCP to the administration port, or with\n"
    "  --udp the datagram to the UDP port). The pass phrase and the password are read\n"
    "  from the files or asked for at the terminal; never give them on the command line.\n";

constexpr const char* kHeartbeats =
    "usage: kivctl heartbeats [--port N] [--seconds N] [--json]\n"
    "  Listens for heartbeats (default UDP port 3005) and lists the services heard.\n"
    "  --seconds ends after N seconds; otherwise until interrupted.\n";

constexpr const char* kSetPassword =
    "usage: kivctl set-password INI_FILE [--password-file F]\n"
    "  Sets the console's administrator password: writes its salted hash (yescrypt,\n"
    "  else SHA-512) as PasswordHash into [Admin] of INI_FILE, the console's\n"
    "  KIV_Status.ini, keeping every other line. The password is the first line of F,\n"
    "  or is asked for twice at the terminal; never give it on the command line.\n";

} // namespace

// The exit codes listed here match KivctlError::ExitCode: 1 for a failure and 2 for a usage error.
std::string KivctlUsage::Tool()
{
    return "usage: kivctl COMMAND [ARGS] [OPTIONS]\n"
           "       kivctl --help | --version | COMMAND --help\n"
           "Commands: status, configure, stop, udp, upgrade, heartbeats, set-password.\n"
           "A command that waits for a service gives up after --timeout S seconds (default 5);\n"
           "configure, whose --timeout is a port setting, takes --wait S (accepted everywhere).\n"
           "Exit codes: 0 done, 1 failure, 2 usage error.\n";
}

// Comparisons are exact and case-sensitive, so "Status" or "set_password" get the empty string. A
// new command needs both a constant and a branch here.
std::string KivctlUsage::Command(std::string_view command)
{
    if (command == "status")
        return kStatus;
    if (command == "configure")
        return kConfigure;
    if (command == "stop")
        return kStop;
    if (command == "udp")
        return kUdp;
    if (command == "upgrade")
        return kUpgrade;
    if (command == "heartbeats")
        return kHeartbeats;
    if (command == "set-password")
        return kSetPassword;
    return {};
}
