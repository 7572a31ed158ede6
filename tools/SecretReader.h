#pragma once

#include <optional>
#include <string>

// Reads a secret (the upgrade pass phrase, an account password): the first
// line of a file, or typed at the terminal with echo off. The secret is
// never written anywhere; the caller wipes it after use.
class SecretReader {
public:
    // Into secret (read in place, so that no temporary copy is left
    // behind): from the file when one is given, else prompted on /dev/tty.
    // Throws KivctlError (failure) naming the file or the terminal; secret
    // is wiped then.
    static void Read(const std::optional<std::string>& file, const std::string& prompt, std::string& secret);

private:
    static void FromFile(const std::string& path, std::string& secret);
    static void FromTerminal(const std::string& prompt, std::string& secret);
};
