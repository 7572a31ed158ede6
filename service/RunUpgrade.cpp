#include "RunUpgrade.h"

#include "UpgradeRequest.h"
#include "mIniFile.h"
#include "mKIVLinkMgr.h"

#include <string>

bool RunUpgrade(const std::uint8_t* cipherText, std::size_t n, mKIVLinkMgr& link)
{
    std::string passPhrase;
    if (!mIniFile(link.IniPath()).GetWholeString("Upgrade", "PassPhrase", passPhrase))
        return false; // no pass phrase: every request is refused

    UpgradeRequest request;
    const UpgradeRequest::Verdict verdict = UpgradeRequest::Open(cipherText, n, passPhrase, request);
    UpgradeRequest::Wipe(passPhrase);
    if (verdict != UpgradeRequest::Verdict::Accepted)
        return false;

    // Logon and installer start follow.
    return false;
}
