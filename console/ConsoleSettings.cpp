/*
 * Finds the console's settings file and reads or writes its [Link] section, which holds the HOST
 * and PORT of the service to watch. A non-empty argument tail is taken whole as the path;
 * otherwise KIV_Status.ini in the program folder is used. Missing or empty values fall back to the
 * local host name and kDefaultPort.
 */
#include "ConsoleSettings.h"

#include "DecimalText.h"
#include "ProfileFile.h"
#include "ProgramFolder.h"

#include <unistd.h>

#include <optional>

namespace {

// Values are read into a buffer of 256 characters.
constexpr std::size_t kValueMax = 255;

std::string LocalHostName()
{
    char name[256] = {};
    // Passing one less than the buffer size leaves the last zero byte untouched, so the name stays
    // terminated even when it is truncated.
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

} // namespace

std::string ConsoleSettings::SettingsPath(std::string_view commandTail)
{
    if (!commandTail.empty())
        return std::string(commandTail);
    return GetProgramFolder() + "KIV_Status.ini";
}

void ConsoleSettings::ReadLink(const std::string& iniPath, std::string& host, std::int32_t& port)
{
    const ProfileFile file(iniPath);
    const std::optional<std::string> hostValue = file.ReadString("Link", "HOST");
    // A value longer than kValueMax is cut to its first 255 characters.
    if (hostValue && !hostValue->empty())
        host = hostValue->substr(0, kValueMax);
    else
        host = LocalHostName();

    port = kDefaultPort;
    const std::optional<std::string> portValue = file.ReadString("Link", "PORT");
    if (portValue && !portValue->empty())
        port = ReadDecimalInt(std::string_view(*portValue).substr(0, kValueMax));
}

bool ConsoleSettings::WriteLink(const std::string& iniPath, std::string_view host, std::int32_t port)
{
    ProfileFile file(iniPath);
    if (file.WriteString("Link", "HOST", host))
        return false;
    return !file.WriteString("Link", "PORT", std::to_string(port));
}
