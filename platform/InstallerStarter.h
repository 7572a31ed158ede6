#pragma once

#include <string>

// Starts the installer of an upgrade as a process of its own under an
// account. Tests put a stand-in in its place where no process may start.
class InstallerStarter {
public:
    virtual ~InstallerStarter() = default;

    // Starts program with argv { program, argument } under the account
    // userId. True only when the program itself is running.
    virtual bool Start(const std::string& program, const std::string& argument, const std::string& userId) = 0;
};
