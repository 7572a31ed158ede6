#pragma once

#include "CommandLine.h"

#include <chrono>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

// The tool's commands. Each reads its arguments, talks to the service (or,
// for set-password, writes the console's settings file), and writes its
// result to out; it returns normally when done and throws
// KivctlError otherwise.
class KivctlCommands {
public:
    // The options a command knows; empty for an unknown command.
    static std::span<const CommandLine::Option> OptionsOf(std::string_view command);

    static void Run(std::string_view command, const CommandLine& line, std::ostream& out);

private:
    static void Status(const CommandLine& line, std::ostream& out);
    static void Configure(const CommandLine& line, std::ostream& out);
    static void Stop(const CommandLine& line, std::ostream& out);
    static void Udp(const CommandLine& line, std::ostream& out);
    static void Upgrade(const CommandLine& line, std::ostream& out);
    static void Heartbeats(const CommandLine& line, std::ostream& out);
    static void SetPassword(const CommandLine& line, std::ostream& out);

    // The answer time limit: --wait, else --timeout where it means that.
    static std::chrono::milliseconds Limit(const CommandLine& line, bool timeoutIsLimit);
};
