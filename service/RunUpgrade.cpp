#include "RunUpgrade.h"

#include "InstallerLauncher.h"
#include "ProgramFolder.h"
#include "UpgradeStarter.h"
#include "UserLogon.h"
#include "mIniFile.h"
#include "mKIVLinkMgr.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

constexpr std::uint8_t kUpgradeAcknowledgement = 0x03;
constexpr std::chrono::milliseconds kQuitDelay{500};

} // namespace

bool RunUpgrade(const std::uint8_t* cipherText, std::size_t n, mKIVLinkMgr& link)
{
    std::string pamService = UserLogon::kDefaultService;
    mIniFile(link.IniPath()).GetString("Upgrade", "PamService", pamService);

    UserLogon logon(pamService);
    InstallerLauncher installer;
    const UpgradeStarter::Outcome outcome =
        UpgradeStarter(logon, installer).Start(cipherText, n, link.IniPath(), GetModulePath());
    if (outcome != UpgradeStarter::Outcome::Started) {
        std::fprintf(stderr, "KIV: upgrade request not carried out: %s\n", UpgradeStarter::Describe(outcome));
        return false;
    }

    std::fprintf(stderr, "KIV: upgrade: installer started, the service ends\n");
    link.Broadcast(&kUpgradeAcknowledgement, 1, true);
    // The installer waits for the service to end; the consoles have their
    // acknowledgement. The loop is held for the half second, as the service
    // has nothing left to do but end.
    std::this_thread::sleep_for(kQuitDelay);
    link.PostQuit();
    return true;
}
