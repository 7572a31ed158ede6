/*
 * Carries an upgrade request through four steps in a fixed order: the pass phrase is read, the
 * request is opened with it, the account logs on, and the installer is started. The first step
 * that fails decides the Outcome, and no later step runs. Describe maps each Outcome to a fixed
 * text.
 */
#include "UpgradeStarter.h"

#include "InstallerStarter.h"
#include "UpgradeRequest.h"
#include "UserAuthenticator.h"
#include "mIniFile.h"

UpgradeStarter::UpgradeStarter(UserAuthenticator& logon, InstallerStarter& installer)
    : logon_(logon), installer_(installer)
{
}

UpgradeStarter::Outcome UpgradeStarter::Start(const std::uint8_t* cipherText, std::size_t n,
                                              const std::string& iniPath, const std::string& ownProgramPath)
{
    UpgradeRequest request;
    {
        // Read afresh for every request and wiped at once.
        std::string passPhrase;
        if (!mIniFile(iniPath).GetWholeString("Upgrade", "PassPhrase", passPhrase))
            return Outcome::NoPassPhrase;
        // Open decrypts with the pass phrase and fills request; any Verdict other than Accepted
        // becomes Malformed.
        const UpgradeRequest::Verdict verdict = UpgradeRequest::Open(cipherText, n, passPhrase, request);
        // The wipe comes before the verdict is checked, so the pass phrase is gone on both paths
        // out of this block.
        UpgradeRequest::Wipe(passPhrase);
        if (verdict != UpgradeRequest::Verdict::Accepted)
            return Outcome::Malformed;
    }

    if (!logon_.Authenticate(request.userId, request.domain, request.password))
        return Outcome::LogonRefused;
    UpgradeRequest::Wipe(request.password);

    // The empty own path is tested only after the logon has succeeded.
    if (ownProgramPath.empty())
        return Outcome::InstallerNotStarted;
    std::string argument = request.InstallerArgument(ownProgramPath);
    const bool started = installer_.Start(request.installerPath, argument, request.userId);
    // The argument names the own program path and is wiped whether or not Start succeeded.
    UpgradeRequest::Wipe(argument);
    return started ? Outcome::Started : Outcome::InstallerNotStarted;
}

const char* UpgradeStarter::Describe(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Started:
        return "installer started";
    case Outcome::NoPassPhrase:
        return "no pass phrase is set";
    case Outcome::Malformed:
        return "the request is damaged or not for this pass phrase";
    case Outcome::LogonRefused:
        return "the logon was refused";
    case Outcome::InstallerNotStarted:
        return "the installer could not be started";
    }
    // Reached only for a value that is not one of the enumerators, such as one made by a cast.
    return "unknown";
}
