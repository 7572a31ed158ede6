#pragma once

#include "CommandLine.h"
#include "mKIVPortRecord.h"

#include <optional>
#include <span>
#include <string>

// The changes the configure command makes to a port record. Read from the
// command line (every value checked, errors naming the option), then laid
// over the port's current record: fields not given keep their values.
class PortEdit {
public:
    // The configure command's options.
    static std::span<const CommandLine::Option> Options();

    // Throws KivctlError (usage) naming the option of a malformed value,
    // for --enable with --disable, and when nothing is to change.
    static PortEdit FromCommandLine(const CommandLine& line);

    mKIVPortRecord ApplyTo(const mKIVPortRecord& current) const;

private:
    std::optional<bool> enable_;
    std::optional<std::string> serial_;
    std::optional<std::string> host_;
    std::optional<std::int32_t> port_;
    std::optional<std::int32_t> block_;
    std::optional<double> timeout_;
    std::optional<std::string> id_;
    std::optional<double> connect_;
    std::optional<double> delay_;
    std::optional<bool> keepAlive_;
    std::optional<bool> encrypt_;
    std::optional<bool> autoConnect_;
};
