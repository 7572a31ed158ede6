// The upgrade's own steps between the wire and the platform: pass phrase
// from KIV.ini, decryption and checks, what the logon and the installer
// start are asked. The logon stands in for PAM (no account may be made
// here) and the start only records, as a process may not start under
// another account without root; InstallerLauncherTest and UpgradeTest run
// the real ones.
#include "InstallerStarter.h"
#include "KivInstance.h"
#include "UpgradeRequest.h"
#include "UpgradeStarter.h"
#include "UserAuthenticator.h"

#include <gtest/gtest.h>

#include <optional>

using Outcome = UpgradeStarter::Outcome;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr const char* kOwnPath = "/opt/kiv/KIV";

// Takes the place of the logon: it counts calls, keeps the last arguments and answers with accept.
struct StandInLogon : UserAuthenticator {
    bool accept = true;
    int calls = 0;
    std::string userId, domain, password;

    bool Authenticate(const std::string& u, const std::string& d, const std::string& p) override
    {
        ++calls;
        userId = u;
        domain = d;
        password = p;
        return accept;
    }
};

// Takes the place of starting the installer: it records the program, argument and account of the
// last call and returns succeed.
struct RecordingStart : InstallerStarter {
    bool succeed = true;
    int calls = 0;
    std::string program, argument, userId;

    bool Start(const std::string& p, const std::string& a, const std::string& u) override
    {
        ++calls;
        program = p;
        argument = a;
        userId = u;
        return succeed;
    }
};

// Encrypts the request text with the given phrase. The default text names installer
// /srv/up/KIVInstall, account admin in domain CORP with password pw, and the two paths /srv/up/KIV
// and /srv/up/KIV_Status.
Bytes Request(const std::string& passPhrase, const std::string& text = UpgradeRequest::BuildText(
                                                 "/srv/up/KIVInstall", "admin", "CORP", "pw", "/srv/up/KIV",
                                                 "/srv/up/KIV_Status"))
{
    return UpgradeRequest::Encrypt(text, passPhrase);
}

class UpgradeStarterTest : public ::testing::Test {
protected:
    // Replaces KIV.ini on every call, so each case sees only its own [Upgrade] text.
    void Ini(const std::string& upgradeSection) { WriteWholeFile(IniPath(), "[Link]\nPORT=3002\n" + upgradeSection); }
    std::string IniPath() const { return folder.Path() + "/KIV.ini"; }

    Outcome Run(const Bytes& request, const std::string& ownPath = kOwnPath)
    {
        // Builds a new UpgradeStarter on every call, borrowing the fixture's logon and start so
        // the test can read what they were asked.
        return UpgradeStarter(logon, start).Start(request.data(), request.size(), IniPath(), ownPath);
    }

    TempFolder folder;
    StandInLogon logon;
    RecordingStart start;
};

} // namespace

TEST_F(UpgradeStarterTest, ValidRequestLogsOnAndStartsTheInstallerWithItsArgument)
{
    Ini("[Upgrade]\nPassPhrase=correct horse\n");
    ASSERT_EQ(Run(Request("correct horse")), Outcome::Started);
    EXPECT_EQ(logon.calls, 1);
    EXPECT_EQ(logon.userId, "admin");
    EXPECT_EQ(logon.domain, "CORP");
    EXPECT_EQ(logon.password, "pw");
    ASSERT_EQ(start.calls, 1);
    EXPECT_EQ(start.program, "/srv/up/KIVInstall");
    // The installer argument is a leading comma, then the own path, then the two paths from the
    // request.
    EXPECT_EQ(start.argument, ",/opt/kiv/KIV,/srv/up/KIV,/srv/up/KIV_Status");
    EXPECT_EQ(start.userId, "admin");
}

TEST_F(UpgradeStarterTest, EachFailureStopsAtItsStep)
{
    struct Case {
        const char* what;
        std::string ini;
        Bytes request;
        bool logonAccepts;
        bool startSucceeds;
        Outcome outcome;
        int logonCalls;
        int startCalls;
        // Defaults to kOwnPath. Only the last case passes an empty own path.
        std::string ownPath = kOwnPath;
    };
    const std::string phrase = "[Upgrade]\nPassPhrase=correct horse\n";
    // The counts show where each case stopped. Decoding failures reach neither the logon nor the
    // start, and a refused logon never reaches the start. An empty own path fails after the logon
    // without calling the start. A request of exactly kBufferSize bytes already counts as too
    // long.
    const Case cases[] = {
        {"no [Upgrade] section", "", Request("correct horse"), true, true, Outcome::NoPassPhrase, 0, 0},
        {"empty pass phrase", "[Upgrade]\nPassPhrase=\n", Request(""), true, true, Outcome::NoPassPhrase, 0, 0},
        {"wrong pass phrase", phrase, Request("battery staple"), true, true, Outcome::Malformed, 0, 0},
        {"single bar", phrase, Request("correct horse", "/i|u,d,p"), true, true, Outcome::Malformed, 0, 0},
        {"one comma", phrase, Request("correct horse", "/i|u,d|/s,/c"), true, true, Outcome::Malformed, 0, 0},
        {"too long", phrase, Bytes(UpgradeRequest::kBufferSize, 'x'), true, true, Outcome::Malformed, 0, 0},
        {"empty request", phrase, Bytes{}, true, true, Outcome::Malformed, 0, 0},
        {"logon refused", phrase, Request("correct horse"), false, true, Outcome::LogonRefused, 1, 0},
        {"installer not started", phrase, Request("correct horse"), true, false, Outcome::InstallerNotStarted, 1, 1},
        {"own path unknown", phrase, Request("correct horse"), true, true, Outcome::InstallerNotStarted, 1, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ini(c.ini);
        logon = StandInLogon{};
        logon.accept = c.logonAccepts;
        start = RecordingStart{};
        start.succeed = c.startSucceeds;
        EXPECT_EQ(Run(c.request, c.ownPath), c.outcome);
        EXPECT_EQ(logon.calls, c.logonCalls);
        EXPECT_EQ(start.calls, c.startCalls);
    }
}

TEST_F(UpgradeStarterTest, PassPhraseIsReadAfreshForEveryRequest)
{
    Ini("[Upgrade]\nPassPhrase=first\n");
    EXPECT_EQ(Run(Request("first")), Outcome::Started);
    Ini("[Upgrade]\nPassPhrase=second\n");
    // After the file changes, the old phrase no longer decrypts, so nothing is kept between runs.
    EXPECT_EQ(Run(Request("first")), Outcome::Malformed);
    EXPECT_EQ(Run(Request("second")), Outcome::Started);
}

TEST_F(UpgradeStarterTest, PassPhraseKeepsBlanksInsideQuotesAndIsNotCut)
{
    // Blanks around a value are dropped unless it is quoted; a long phrase
    // is taken whole.
    const std::string longPhrase(700, 'p');
    struct Case {
        std::string line;
        std::string phrase;
    };
    const Case cases[] = {
        {"PassPhrase =  two words  ", "two words"},
        {"PassPhrase=\" padded \"", " padded "},
        {"PassPhrase=" + longPhrase, longPhrase},
        {"passphrase=lower case key", "lower case key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 40));
        // The section name is lowercase here, and so is the last case's key, so both are matched
        // without regard to case.
        Ini("[upgrade]\n" + c.line + "\n");
        EXPECT_EQ(Run(Request(c.phrase)), Outcome::Started);
    }
}
