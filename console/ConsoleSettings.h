#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The console's settings file: where it lies and the [Link] section that
// names the service to watch.
class ConsoleSettings {
public:
    static constexpr std::int32_t kDefaultPort = 3002;

    // The settings file: the command-line tail unchanged when it is not
    // empty (nothing trimmed, no quotes removed), else "KIV_Status.ini" in
    // the program's folder.
    static std::string SettingsPath(std::string_view commandTail);

    // [Link] HOST and PORT. HOST with at least one character is the host (at
    // most 255 characters of it), otherwise this computer's host name (empty
    // when even that cannot be had). PORT with at least one character is read
    // as a leading decimal integer (no digits give 0), otherwise 3002.
    static void ReadLink(const std::string& iniPath, std::string& host, std::int32_t& port);

    // Writes [Link] HOST and PORT ("%d"); false when the file cannot be written.
    static bool WriteLink(const std::string& iniPath, std::string_view host, std::int32_t port);
};
