// kivctl: the operators' command-line client of the KIV service.
#include "CommandLine.h"
#include "KivctlCommands.h"
#include "KivctlError.h"
#include "KivctlUsage.h"

#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Writes the reason and the given usage text to standard error and returns 2, keeping misuse of
// the command line apart from status 1 for failures while running.
int UsageError(const std::string& reason, const std::string& usage)
{
    std::cerr << "kivctl: " << reason << "\n" << usage;
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // Drops the program name, so args[0] is the command.
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return UsageError("no command given", KivctlUsage::Tool());
    const std::string& command = args[0];
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << KivctlUsage::Tool();
        return 0;
    }
    if (command == "--version") {
        std::cout << "kivctl " << KIVCTL_VERSION << "\n";
        return 0;
    }
    // An empty usage text means KivctlUsage does not know the command, so its options are never
    // parsed.
    const std::string usage = KivctlUsage::Command(command);
    if (usage.empty())
        return UsageError("unknown command '" + command + "'", KivctlUsage::Tool());

    try {
        const std::vector<std::string> rest(args.begin() + 1, args.end());
        const CommandLine line = CommandLine::Parse(rest, KivctlCommands::OptionsOf(command));
        // A help option after the command prints that command's usage and skips Run.
        if (line.Has("help")) {
            std::cout << usage;
            return 0;
        }
        KivctlCommands::Run(command, line, std::cout);
        std::cout.flush();
        return 0;
    } catch (const KivctlError& error) {
        // Usage errors repeat this command's usage text and exit with 2; other KivctlErrors print
        // only their message and exit with 1.
        if (error.kind() == KivctlError::Kind::Usage)
            return UsageError(error.what(), usage);
        std::cerr << "kivctl: " << error.what() << "\n";
        return 1;
    } catch (const std::exception& error) {
        // Other exceptions carry the command name so the failing step is visible.
        std::cerr << "kivctl: " << command << ": " << error.what() << "\n";
        return 1;
    }
}
