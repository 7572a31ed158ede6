/*
 * Splits the arguments in one pass into positionals and named options, checking each "--" argument
 * against the command's known list and storing it under its name without dashes. Value reads an
 * option back afterwards, and a flag that takes no value is stored with an empty string, so Has
 * tells a given flag from an absent one.
 */
#include "CommandLine.h"

#include "KivctlError.h"

#include <algorithm>

namespace {

// Secrets would stay in the shell's history and in the process list.
bool NamesASecret(std::string_view name)
{
    // Parse checks this before the known list, so these names are refused even if a command lists
    // them; "--passphrase-file" is a different name and passes.
    return name == "passphrase" || name == "pass-phrase" || name == "password" || name == "pass";
}

} // namespace

CommandLine CommandLine::Parse(std::span<const std::string> args, std::span<const Option> known)
{
    CommandLine out;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" or any single-dash argument counts as positional, as does everything after
        // "--".
        if (optionsEnded || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            out.positionals_.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg.substr(2);
        std::optional<std::string> value;
        // For "--timeout=3", name becomes "timeout" and value "3"; an empty text after '=' still
        // counts as a given value.
        if (const auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.erase(eq);
        }
        if (NamesASecret(name))
            throw KivctlError::Usage("option --" + name +
                                     " refused: secrets are never taken on the command line; use --" + name +
                                     "-file or the prompt");
        const auto spec = std::find_if(known.begin(), known.end(), [&](const Option& o) { return o.name == name; });
        if (spec == known.end())
            throw KivctlError::Usage("unknown option --" + name);
        if (out.options_.count(name) != 0)
            throw KivctlError::Usage("option --" + name + " given twice");
        if (spec->takesValue) {
            if (!value) {
                if (i + 1 >= args.size())
                    throw KivctlError::Usage("option --" + name + " needs a value");
                // The next argument is taken as it is, even if it starts with "--".
                value = args[++i];
            }
        } else if (value) {
            throw KivctlError::Usage("option --" + name + " takes no value");
        }
        out.options_[name] = value.value_or(std::string());
    }
    return out;
}

std::optional<std::string> CommandLine::Value(std::string_view name) const
{
    const auto it = options_.find(std::string(name));
    if (it == options_.end())
        return std::nullopt;
    return it->second;
}
