#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The arguments after the command name: positionals, and "--name value",
// "--name=value" or "--name" options. A command lists the options it knows;
// anything else starting with "--" is refused by name. "--" ends the
// options: everything after it is positional, leading dashes included.
class CommandLine {
public:
    struct Option {
        std::string_view name; // without the dashes
        bool takesValue = false;
    };

    // Throws KivctlError (usage) for an unknown option, a missing value, a
    // value given to a flag, or an option given twice.
    static CommandLine Parse(std::span<const std::string> args, std::span<const Option> known);

    const std::vector<std::string>& Positionals() const { return positionals_; }
    bool Has(std::string_view name) const { return options_.count(std::string(name)) != 0; }
    std::optional<std::string> Value(std::string_view name) const;

private:
    std::vector<std::string> positionals_;
    std::map<std::string, std::string> options_;
};
