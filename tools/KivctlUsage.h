#pragma once

#include <string>
#include <string_view>

// The usage texts of the tool and of each command.
class KivctlUsage {
public:
    static std::string Tool();
    // Empty for an unknown command.
    static std::string Command(std::string_view command);
};
