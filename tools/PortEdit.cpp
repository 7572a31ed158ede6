/*
 * Builds the configure command's change set from the command line and lays it over a port record.
 * FromCommandLine checks every option's value up front and keeps each given one in an optional.
 * ApplyTo later copies the current record and replaces only the engaged fields. The serial text is
 * checked twice: first against default settings to catch malformed input early, then against the
 * port's current settings when applied.
 */
#include "PortEdit.h"

#include "KivctlError.h"
#include "KivctlOptions.h"

#include <vector>

namespace {

// The flag is false for enable, disable, help and json, which are switches, and true for the
// options that are followed by a value.
constexpr CommandLine::Option kOptions[] = {
    {"enable", false},  {"disable", false}, {"serial", true},    {"host", true},      {"port", true},
    {"block", true},    {"timeout", true},  {"id", true},        {"connect", true},   {"delay", true},
    {"keepalive", true}, {"encrypt", true}, {"autoconnect", true}, {"help", false},   {"json", false},
};

// One day in seconds. This is the upper bound for --timeout, --connect and --delay.
constexpr double kMaxSeconds = 86400.0;

// Empty fields are kept. "9600,,N,1" gives four parts with an empty second one, which then fails
// as a number. Empty text gives one empty part.
std::vector<std::string> SplitAtCommas(const std::string& text)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (c == ',') {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

// "baud,dataBits,parity,stopBits[,rts,dtr,ctsFlow,dsrFlow]" checked field by
// field; fields not given keep the current values.
std::string CheckedSerial(const std::string& text, const mSerialSettings& current)
{
    const auto parts = SplitAtCommas(text);
    // "9600,8,N,1" gives four parts and keeps rts, dtr, ctsFlow and dsrFlow from current, while
    // "9600,8,N,1,1,0,0,0" sets all four. Any other count fails. Parity must be an upper-case
    // letter.
    if (parts.size() != 4 && parts.size() != 8)
        throw KivctlError::Usage("--serial '" + text +
                                 "': expected baud,dataBits,parity,stopBits[,rts,dtr,ctsFlow,dsrFlow]");
    const auto baud = KivctlOptions::ParseInteger(parts[0], 1, 4000000, "--serial baud");
    const auto dataBits = KivctlOptions::ParseInteger(parts[1], 5, 8, "--serial data bits");
    if (parts[2].size() != 1 || std::string("NOEMS").find(parts[2][0]) == std::string::npos)
        throw KivctlError::Usage("--serial parity '" + parts[2] + "': expected N, O, E, M or S");
    const auto stopBits = KivctlOptions::ParseInteger(parts[3], 1, 2, "--serial stop bits");
    std::int32_t flags[4] = {current.rts(), current.dtr(), current.ctsFlow(), current.dsrFlow()};
    static const char* const kFlagNames[4] = {"--serial rts", "--serial dtr", "--serial ctsFlow", "--serial dsrFlow"};
    if (parts.size() == 8)
        for (int i = 0; i < 4; ++i)
            flags[i] = static_cast<std::int32_t>(KivctlOptions::ParseInteger(parts[4 + i], 0, 1, kFlagNames[i]));
    // The result is built through mSerialSettings and returned as its Format text. ApplyTo
    // therefore parses a normalized form, not the user's spelling.
    const mSerialSettings settings(static_cast<std::int32_t>(baud), static_cast<std::uint8_t>(dataBits), parts[2][0],
                                   static_cast<std::uint8_t>(stopBits), flags[0] != 0, flags[1] != 0, flags[2] != 0,
                                   flags[3] != 0);
    return settings.Format();
}

} // namespace

std::span<const CommandLine::Option> PortEdit::Options()
{
    return kOptions;
}

PortEdit PortEdit::FromCommandLine(const CommandLine& line)
{
    PortEdit edit;
    // Either switch alone sets enable_, so the pair is refused up front instead of letting the
    // later check win.
    if (line.Has("enable") && line.Has("disable"))
        throw KivctlError::Usage("--enable and --disable together");
    if (line.Has("enable"))
        edit.enable_ = true;
    if (line.Has("disable"))
        edit.enable_ = false;
    if (auto v = line.Value("serial")) {
        CheckedSerial(*v, mSerialSettings());
        edit.serial_ = *v;
    }
    if (auto v = line.Value("host")) {
        // A non-empty host must pass ParseEndpoint's character rule; the default port 1 there is a
        // throwaway. "a:80" passes that call and is then refused by the colon test, while "a:x"
        // already fails there as a bad port. An empty host is kept.
        if (v->size() > mStreamSettings::kHostMax)
            throw KivctlError::Usage("--host '" + *v + "': longer than 40 characters");
        if (!v->empty())
            KivctlOptions::ParseEndpoint(*v, 1); // the same rule as for a service's host
        if (v->find(':') != std::string::npos)
            throw KivctlError::Usage("--host '" + *v + "': give the port with --port");
        edit.host_ = *v;
    }
    if (auto v = line.Value("port"))
        edit.port_ = static_cast<std::int32_t>(KivctlOptions::ParseInteger(*v, 1, 65535, "--port"));
    if (auto v = line.Value("block"))
        edit.block_ = static_cast<std::int32_t>(KivctlOptions::ParseInteger(*v, 1, 1 << 20, "--block"));
    if (auto v = line.Value("timeout"))
        edit.timeout_ = KivctlOptions::ParseSeconds(*v, 0.0, kMaxSeconds, "--timeout");
    if (auto v = line.Value("id")) {
        // Both limits apply to the unescaped bytes, not to the escaped text the user typed.
        const std::string raw = mStreamSettings::UnescapeText(*v);
        if (raw.find('\0') != std::string::npos)
            throw KivctlError::Usage("--id '" + *v + "': holds a zero byte");
        if (raw.size() > mStreamSettings::kIdTextMax)
            throw KivctlError::Usage("--id '" + *v + "': longer than 80 bytes");
        edit.id_ = raw;
    }
    if (auto v = line.Value("connect"))
        edit.connect_ = KivctlOptions::ParseSeconds(*v, 0.0, kMaxSeconds, "--connect");
    if (auto v = line.Value("delay"))
        edit.delay_ = KivctlOptions::ParseSeconds(*v, 0.0, kMaxSeconds, "--delay");
    if (auto v = line.Value("keepalive"))
        edit.keepAlive_ = KivctlOptions::ParseOnOff(*v, "--keepalive");
    if (auto v = line.Value("encrypt"))
        edit.encrypt_ = KivctlOptions::ParseOnOff(*v, "--encrypt");
    if (auto v = line.Value("autoconnect"))
        edit.autoConnect_ = KivctlOptions::ParseOnOff(*v, "--autoconnect");

    // An optional converts to true when it holds a value. --disable or --keepalive off therefore
    // count as changes even though their values are false.
    const bool any = edit.enable_ || edit.serial_ || edit.host_ || edit.port_ || edit.block_ || edit.timeout_ ||
                     edit.id_ || edit.connect_ || edit.delay_ || edit.keepAlive_ || edit.encrypt_ ||
                     edit.autoConnect_;
    if (!any)
        throw KivctlError::Usage("nothing to change: give at least one option");
    return edit;
}

mKIVPortRecord PortEdit::ApplyTo(const mKIVPortRecord& current) const
{
    mKIVPortRecord out = current;
    // The worker field is set to 0 on every record this returns, whatever options were given.
    out.SetWorker(0);
    if (enable_)
        out.SetEnabled(*enable_ ? 1 : 0);
    if (serial_)
        out.SetSerial(mSerialSettings::Parse(CheckedSerial(*serial_, current.serial())));
    // The stream settings are rebuilt whole. Each field takes the given value or the current one,
    // and the on/off options become 1 or 0.
    const mStreamSettings s = current.stream();
    out.SetStream(mStreamSettings(host_.value_or(s.host()), port_.value_or(s.port()), block_.value_or(s.rxLen()),
                                  timeout_.value_or(s.timeout()), id_.value_or(s.idText()),
                                  connect_.value_or(s.connect()), delay_.value_or(s.delay()),
                                  keepAlive_ ? (*keepAlive_ ? 1 : 0) : s.keepAlive(),
                                  encrypt_ ? (*encrypt_ ? 1 : 0) : s.encrypted(),
                                  autoConnect_ ? (*autoConnect_ ? 1 : 0) : s.autoConnect()));
    return out;
}
