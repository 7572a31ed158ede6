#pragma once

#include <optional>
#include <string>

// Reads a secret (the upgrade pass phrase, an account password): the first
// line of a file, or typed at the terminal with echo off. The secret is
// never written anywhere; the caller wipes it after use.
class SecretReader {
public:
    // From the file when one is given, else prompted on /dev/tty. Throws
    // KivctlError (failure) naming the file or the terminal.
    static std::string Read(const std::optional<std::string>& file, const std::string& prompt);

private:
    static std::string FromFile(const std::string& path);
    static std::string FromTerminal(const std::string& prompt);
};
