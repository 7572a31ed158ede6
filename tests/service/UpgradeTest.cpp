// The remote upgrade through the real KIV program: requests over the
// administration port and as datagrams, a throwaway installer, and (as
// root) a real account with a PAM service file of the test's own.
#include "InstallerScript.h"
#include "KivInstance.h"
#include "NotifySocket.h"
#include "TcpPeer.h"
#include "TestAccount.h"
#include "UpgradeRequest.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr const char* kPassPhrase = "KIV upgrade phrase";
constexpr const char* kNewService = "/srv/kiv upgrade/KIV";
constexpr const char* kNewConsole = "/srv/kiv upgrade/KIV_Status";

// A UDP port on the loopback address that is free now.
std::uint16_t FreeUdpPort()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool SendDatagram(std::uint16_t port, const Bytes& bytes)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const ssize_t sent = ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address),
                                  sizeof address);
    ::close(fd);
    return sent == static_cast<ssize_t>(bytes.size());
}

Bytes TcpMessage(const Bytes& cipherText)
{
    Bytes message{0x03};
    message.insert(message.end(), cipherText.begin(), cipherText.end());
    return message;
}

Bytes Datagram(const Bytes& cipherText)
{
    Bytes datagram{0x02, '=', 0x03};
    datagram.insert(datagram.end(), cipherText.begin(), cipherText.end());
    return datagram;
}

class Upgrade : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (pid > 0 && kiv.WaitExit(pid, 0ms) == std::nullopt) {
            ::kill(pid, SIGTERM);
            EXPECT_EQ(kiv.WaitExit(pid), 0) << kiv.Stderr();
        }
    }

    // The account the requests name: the test's own where one can be made.
    bool MakeAccount()
    {
        account.emplace();
        return account->Ok();
    }

    std::string UserId() const { return account && account->Ok() ? account->Name() : "nobody"; }
    std::string Password() const { return account && account->Ok() ? account->Password() : "x"; }

    std::string RequestText(const std::string& installer, const std::string& password) const
    {
        return UpgradeRequest::BuildText(installer, UserId(), "WORKGROUP", password, kNewService, kNewConsole);
    }
    std::string RequestText() const { return RequestText(script.Path(), Password()); }

    // Starts the service with its own ports and the [Upgrade] section.
    void Start(const std::string& upgradeSection)
    {
        linkPort = UnusedTcpPort();
        udpPort = FreeUdpPort();
        ASSERT_NE(udpPort, 0);
        kiv.WriteIni("[KIV]\nServiceName=" + UniqueServiceName("KIVUpgrade") + "\n[Link]\nPORT=" +
                     std::to_string(linkPort) + "\n[UDP]\nPORT=" + std::to_string(udpPort) +
                     "\n[Listen]\nListenBase=0\n" + upgradeSection);
        pid = kiv.Start({"-process"}, {{"NOTIFY_SOCKET", notify.Path()}});
        ASSERT_TRUE(notify.WaitFor("READY=1")) << kiv.Stderr();
    }

    // A client on the loopback address whose connection the service has
    // taken into its set (it has answered a status request on it).
    TcpPeer Client()
    {
        TcpPeer peer = TcpPeer::Connect(static_cast<std::uint16_t>(linkPort));
        EXPECT_TRUE(peer.IsOpen());
        EXPECT_TRUE(Answers(peer));
        return peer;
    }

    // True when the service answers a status request on the connection:
    // everything sent on it before has been handled. A request that
    // arrives joined to an earlier message gets no answer, so it is sent
    // again until one comes. Bytes other than a status reply fail it.
    static bool Answers(TcpPeer& peer)
    {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!peer.Send(Bytes{0x00}))
                return false;
            const Bytes reply = peer.ReceiveSome(1s);
            if (reply.empty())
                continue;
            if (reply[0] != 0x01)
                return false;
            // The rest of a long reply, so that the next read starts afresh.
            while (!peer.ReceiveSome(100ms).empty()) {
            }
            return true;
        }
        return false;
    }

    // The request was handled and refused: the service runs, the client
    // and a console saw nothing, and no installer started.
    void ExpectRefused(TcpPeer& sender, TcpPeer& console)
    {
        EXPECT_TRUE(Answers(sender)) << kiv.Stderr();
        EXPECT_EQ(kiv.WaitExit(pid, 0ms), std::nullopt) << "the service ended";
        EXPECT_TRUE(console.ReceiveSome(0ms).empty());
        EXPECT_TRUE(Answers(console));
        EXPECT_FALSE(script.Ran());
    }

    // The whole success: acknowledgement to the local clients, the end of
    // the service half a second later, the installer as the account.
    void ExpectUpgraded(TcpPeer& console)
    {
        const Bytes acknowledgement = console.Receive(1, 30s);
        const auto acknowledged = std::chrono::steady_clock::now();
        ASSERT_EQ(acknowledgement, Bytes{0x03}) << kiv.Stderr();
        EXPECT_TRUE(console.WaitClosed(20s));
        EXPECT_GE(std::chrono::steady_clock::now() - acknowledged, 400ms);
        EXPECT_EQ(kiv.WaitExit(pid), 0) << kiv.Stderr();
        pid = -1;

        const auto report = script.WaitReport();
        ASSERT_TRUE(report);
        EXPECT_EQ(report->arg0, script.Path());
        EXPECT_EQ(report->argc, 1);
        EXPECT_EQ(report->arg1, "," + fs::canonical(kiv.Program()).string() + "," + kNewService + "," + kNewConsole);
        EXPECT_EQ(report->uid, account->Uid());
        EXPECT_EQ(report->gid, account->Gid());
        EXPECT_EQ(report->groups, (std::set<gid_t>{account->Gid(), account->ExtraGroup()}));
        EXPECT_EQ(report->workingFolder, account->Home());
        EXPECT_EQ(report->notifySocket, "<unset>");
        // It outlives the service that started it.
        EXPECT_FALSE(script.Ended());
        EXPECT_TRUE(script.Release());
        const std::string err = kiv.Stderr();
        EXPECT_EQ(err.find(account->Password()), std::string::npos);
        EXPECT_EQ(err.find(kPassPhrase), std::string::npos);
    }

    std::optional<TestAccount> account; // before the script: ends after it
    InstallerScript script;
    KivInstance kiv;
    NotifySocket notify{kiv.Folder()};
    int linkPort = 0;
    std::uint16_t udpPort = 0;
    pid_t pid = -1;
};

std::string PassPhraseSection(const std::string& pamService = {})
{
    std::string section = std::string("[Upgrade]\nPassPhrase=") + kPassPhrase + "\n";
    if (!pamService.empty())
        section += "PamService=" + pamService + "\n";
    return section;
}

} // namespace

TEST_F(Upgrade, WrongPassPhraseIsRefused)
{
    MakeAccount(); // with it, only the pass phrase is wrong
    Start(PassPhraseSection(account->Ok() ? account->PamService() : ""));
    TcpPeer console = Client();
    TcpPeer sender = Client();
    ASSERT_TRUE(sender.Send(TcpMessage(UpgradeRequest::Encrypt(RequestText(), "another phrase"))));
    ExpectRefused(sender, console);
}

TEST_F(Upgrade, TooFewFieldsAreRefused)
{
    Start(PassPhraseSection());
    TcpPeer console = Client();
    TcpPeer sender = Client();
    for (const std::string& text : {script.Path() + "|nobody,WORKGROUP,x", script.Path() + "|nobody,x|/a,/b",
                                   std::string()}) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(sender.Send(TcpMessage(UpgradeRequest::Encrypt(text, kPassPhrase))));
        ExpectRefused(sender, console);
    }
}

TEST_F(Upgrade, WithoutPassPhraseEveryRequestIsRefused)
{
    MakeAccount();
    Start(account->Ok() ? "[Upgrade]\nPamService=" + account->PamService() + "\n" : "");
    TcpPeer console = Client();
    TcpPeer sender = Client();
    for (const char* phrase : {"", kPassPhrase}) {
        SCOPED_TRACE(phrase);
        ASSERT_TRUE(sender.Send(TcpMessage(UpgradeRequest::Encrypt(RequestText(), phrase))));
        ExpectRefused(sender, console);
    }
}

TEST_F(Upgrade, RefusedLogonStartsNothing)
{
    // As root, the test's account with a wrong password; otherwise an
    // account that does not exist, through the default stack.
    const bool real = MakeAccount();
    Start(PassPhraseSection(real ? account->PamService() : ""));
    TcpPeer console = Client();
    TcpPeer sender = Client();
    const std::string text =
        real ? RequestText(script.Path(), Password() + "x")
             : UpgradeRequest::BuildText(script.Path(), "kivnosuch" + std::to_string(::getpid()), "WORKGROUP", "x",
                                         kNewService, kNewConsole);
    ASSERT_TRUE(sender.Send(TcpMessage(UpgradeRequest::Encrypt(text, kPassPhrase))));
    ExpectRefused(sender, console);
}

TEST_F(Upgrade, InstallerThatCannotStartLeavesTheServiceRunning)
{
    if (!MakeAccount())
        GTEST_SKIP() << "no test account: " << account->Reason();
    Start(PassPhraseSection(account->PamService()));
    TcpPeer console = Client();
    TcpPeer sender = Client();
    const std::string missing = script.Path() + ".missing";
    ASSERT_TRUE(sender.Send(TcpMessage(UpgradeRequest::Encrypt(RequestText(missing, Password()), kPassPhrase))));
    ExpectRefused(sender, console);
}

TEST_F(Upgrade, ValidRequestOverTcpStartsTheInstallerAndEndsTheService)
{
    if (!MakeAccount())
        GTEST_SKIP() << "no test account: " << account->Reason();
    Start(PassPhraseSection(account->PamService()));
    TcpPeer console = Client();
    TcpPeer sender = Client();
    ASSERT_TRUE(sender.Send(TcpMessage(UpgradeRequest::Encrypt(RequestText(), kPassPhrase))));
    ExpectUpgraded(console);
}

TEST_F(Upgrade, ValidDatagramStartsTheInstallerAndEndsTheService)
{
    if (!MakeAccount())
        GTEST_SKIP() << "no test account: " << account->Reason();
    Start(PassPhraseSection(account->PamService()));
    TcpPeer console = Client();
    ASSERT_TRUE(SendDatagram(udpPort, Datagram(UpgradeRequest::Encrypt(RequestText(), kPassPhrase))));
    ExpectUpgraded(console);
}
