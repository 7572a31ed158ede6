#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class InstallerStarter;
class UserAuthenticator;

// The work of an upgrade request up to the started installer: read the
// pass phrase from the settings file, decrypt and check the request, log
// the account on and start the installer under it. Holds nothing of the
// request after the call; the pass phrase, the decrypted text and the
// password are wiped.
class UpgradeStarter {
public:
    enum class Outcome {
        Started,             // the installer runs
        NoPassPhrase,        // [Upgrade] PassPhrase is not set: requests are refused
        Malformed,           // too long, or the decrypted text has too few fields
        LogonRefused,        // the account did not log on
        InstallerNotStarted, // the installer could not be started
    };

    UpgradeStarter(UserAuthenticator& logon, InstallerStarter& installer);

    // ownProgramPath: the running service's program file, named in the
    // installer's argument; when empty nothing is started
    // (InstallerNotStarted).
    Outcome Start(const std::uint8_t* cipherText, std::size_t n, const std::string& iniPath,
                  const std::string& ownProgramPath);

    // A short text for the outcome, free of anything the request carried.
    static const char* Describe(Outcome outcome);

private:
    UserAuthenticator& logon_;
    InstallerStarter& installer_;
};
