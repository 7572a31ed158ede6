// The heartbeat: the pinger on a loop of the test, the real KIV program
// sending to a loopback receiver, and the heartbeat's timer ticking the port
// manager of the service host.
#include "KivInstance.h"
#include "LoopThread.h"
#include "NotifySocket.h"
#include "TcpPeer.h"
#include "UdpPeer.h"
#include "mKIVPingMgr.h"
#include "mServiceHost.h"

#include <gtest/gtest.h>

#include <asio/post.hpp>

#include <atomic>
#include <csignal>
#include <future>
#include <memory>
#include <optional>
#include <thread>

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

namespace {

// 0x07 and the port, least significant byte first.
Bytes HeartbeatOf(std::uint32_t linkPort)
{
    return {0x07, static_cast<std::uint8_t>(linkPort), static_cast<std::uint8_t>(linkPort >> 8),
            static_cast<std::uint8_t>(linkPort >> 16), static_cast<std::uint8_t>(linkPort >> 24)};
}

std::string PingSection(const std::string& host, std::uint16_t port, const std::optional<std::string>& period)
{
    std::string text = "[Ping]\nHOST=" + host + "\nPORT=" + std::to_string(port) + "\n";
    if (period)
        text += "PERIOD=" + *period + "\n";
    return text;
}

// A pinger built, used and destroyed on a loop thread of the test.
class Pinger {
public:
    Pinger(LoopThread& loop, const std::string& iniText, int linkPort, std::function<void()> onTimer = {})
        : loop_(loop)
    {
        WriteWholeFile(folder_.Path() + "/KIV.ini", iniText);
        ping_ = loop_.Call([&] {
            return std::make_unique<mKIVPingMgr>(loop_.Context(), folder_.Path() + "/KIV.ini", linkPort,
                                                 std::move(onTimer));
        });
    }
    ~Pinger() { Destroy(); }

    bool IsRunning() { return loop_.Call([&] { return ping_->IsRunning(); }); }
    void SendPing() { loop_.Call([&] { ping_->SendPing(); }); }
    void Destroy()
    {
        loop_.Call([&] { ping_.reset(); });
    }

private:
    LoopThread& loop_;
    TempFolder folder_;
    std::unique_ptr<mKIVPingMgr> ping_;
};

TEST(PingMgr, RunsOnlyForAPeriodAboveZeroAndAtMostSixtyWithAHost)
{
    struct Case {
        std::string host;
        std::optional<std::string> period;
        bool running;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", std::nullopt, false}, {"127.0.0.1", "", false},     {"127.0.0.1", "0", false},
        {"127.0.0.1", "-1", false},         {"127.0.0.1", "abc", false},  {"127.0.0.1", "60.5", false},
        {"127.0.0.1", "60.001", false},     {"127.0.0.1", "0.5", true},   {"127.0.0.1", "60", true},
        {"127.0.0.1", "0.001", true},       {"127.0.0.1", "1e1", true},   {"127.0.0.1", "2.5s", true},
        {"", "0.5", false},                 {"monitor.example", "30", true},
    };
    LoopThread loop;
    for (const auto& c : cases) {
        Pinger ping(loop, PingSection(c.host, 3005, c.period), 3002);
        EXPECT_EQ(ping.IsRunning(), c.running) << "HOST=" << c.host << " PERIOD=" << c.period.value_or("(absent)");
    }
}

TEST(PingMgr, SendPingSendsTheLinkPortToHostAndPort)
{
    UdpPeer receiver;
    ASSERT_TRUE(receiver.ok());
    LoopThread loop;
    // Off: only SendPing sends. A dotted address and a name to look up.
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        Pinger ping(loop, PingSection(host, receiver.Port(), std::nullopt), 3002);
        ping.SendPing();
        const auto heartbeat = receiver.Receive();
        ASSERT_TRUE(heartbeat) << host;
        EXPECT_EQ(heartbeat->bytes, Bytes({0x07, 0xBA, 0x0B, 0x00, 0x00})) << host;
        EXPECT_EQ(heartbeat->fromAddress, 0x7F000001u) << host;
    }
    // A name that does not resolve and a port that is no number send
    // nothing. Lookups complete in order, so when the heartbeat of the last
    // pinger (a name too) arrives, the failed lookup has been dealt with.
    Pinger unknown(loop, PingSection("no-such-host.invalid", receiver.Port(), std::nullopt), 3002);
    Pinger noPort(loop, "[Ping]\nHOST=127.0.0.1\nPORT=abc\n", 3002);
    Pinger marker(loop, PingSection("localhost", receiver.Port(), std::nullopt), 4321);
    unknown.SendPing();
    noPort.SendPing();
    marker.SendPing();
    const auto next = receiver.Receive();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->bytes, HeartbeatOf(4321)) << "an earlier pinger sent something";
}

TEST(PingMgr, EachExpirySendsAndIsATimerMessageUntilDestroyed)
{
    UdpPeer receiver;
    ASSERT_TRUE(receiver.ok());
    LoopThread loop;
    auto messages = std::make_shared<std::atomic<int>>(0);
    auto ping = std::make_unique<Pinger>(loop, PingSection("127.0.0.1", receiver.Port(), "0.05"), 7000,
                                         [messages] { ++*messages; });
    ASSERT_TRUE(ping->IsRunning());
    int heartbeats = 0;
    while (heartbeats < 5) {
        const auto heartbeat = receiver.Receive();
        ASSERT_TRUE(heartbeat) << "after " << heartbeats << " heartbeats";
        EXPECT_EQ(heartbeat->bytes, HeartbeatOf(7000));
        ++heartbeats;
    }
    ping.reset();
    // Each heartbeat was followed by its timer message; none comes later.
    const int sent = *messages;
    EXPECT_GE(sent, heartbeats);
    while (receiver.Receive(0ms))
        ++heartbeats;
    EXPECT_EQ(heartbeats, sent);
    EXPECT_FALSE(receiver.Receive(300ms));
    EXPECT_EQ(*messages, sent);
}

// The service host runs in a thread of the test; its counters are read on
// its own loop.
TEST(ServiceHostHeartbeat, HeartbeatExpiriesTickThePortManager)
{
    UdpPeer receiver;
    ASSERT_TRUE(receiver.ok());
    TempFolder folder;
    const std::string iniPath = folder.Path() + "/KIV.ini";
    WriteWholeFile(iniPath, "[UDP]\nPORT=" + std::to_string(UdpPeer::UnusedPort()) + "\n[Link]\nPORT=" +
                                std::to_string(UnusedTcpPort()) + "\n[Listen]\nListenBase=0\n" +
                                PingSection("127.0.0.1", receiver.Port(), "0.2"));
    mServiceHost host(UniqueServiceName("KIVBeatHost"), iniPath);
    std::promise<mServiceHost::Result> result;
    auto stopped = result.get_future();
    struct Running {
        mServiceHost& host;
        std::thread thread;
        ~Running()
        {
            host.PostQuit();
            thread.join();
        }
    } running{host, std::thread([&] { result.set_value(host.RunService()); })};

    const auto timerMessages = [&]() -> std::optional<unsigned long> {
        auto answer = std::make_shared<std::promise<unsigned long>>();
        auto got = answer->get_future();
        asio::post(host.Loop(), [&host, answer] { answer->set_value(host.TimerMessages()); });
        if (got.wait_for(20s) != std::future_status::ready)
            return std::nullopt;
        return got.get();
    };

    const auto first = timerMessages();
    ASSERT_TRUE(first);
    const auto start = Clock::now();
    // The one-second timer alone would need at least seven seconds for
    // eight more messages; with the heartbeat every 200 ms they come in
    // under two.
    std::optional<unsigned long> now;
    while ((now = timerMessages()) && *now < *first + 8 && Clock::now() - start < 20s)
        std::this_thread::sleep_for(20ms);
    const auto elapsed = Clock::now() - start;
    ASSERT_TRUE(now);
    EXPECT_GE(*now, *first + 8);
    EXPECT_LT(elapsed, 6s) << "timer messages: " << *now - *first;
    EXPECT_TRUE(receiver.Receive(0ms)) << "no heartbeat arrived";

    host.PostQuit();
    ASSERT_EQ(stopped.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(stopped.get(), mServiceHost::Result::Stopped);
}

// A KIV copy with its own free ports and the given [Ping] section.
struct BeatingService {
    explicit BeatingService(const std::string& ping) : notify(kiv.Folder())
    {
        linkPort = UnusedTcpPort();
        kiv.WriteIni("[KIV]\nServiceName=" + UniqueServiceName("KIVBeat") + "\n[UDP]\nPORT=" +
                     std::to_string(UdpPeer::UnusedPort()) + "\n[Link]\nPORT=" + std::to_string(linkPort) +
                     "\n[Listen]\nListenBase=0\n" + ping);
        pid = kiv.Start({"-process"}, {{"NOTIFY_SOCKET", notify.Path()}});
    }
    ~BeatingService()
    {
        ::kill(pid, SIGTERM);
        EXPECT_EQ(kiv.WaitExit(pid), 0) << kiv.Stderr();
    }

    KivInstance kiv;
    NotifySocket notify;
    std::uint16_t linkPort = 0;
    pid_t pid = -1;
};

TEST(Heartbeat, SendsTheLinkPortEveryPeriod)
{
    UdpPeer receiver;
    ASSERT_TRUE(receiver.ok());
    BeatingService kiv(PingSection("127.0.0.1", receiver.Port(), "0.5"));
    ASSERT_TRUE(kiv.notify.WaitFor("READY=1")) << kiv.kiv.Stderr();
    const Bytes expected = HeartbeatOf(kiv.linkPort);

    const auto first = receiver.Receive();
    ASSERT_TRUE(first) << kiv.kiv.Stderr();
    EXPECT_EQ(first->bytes, expected);
    EXPECT_EQ(first->fromAddress, 0x7F000001u);

    // Six more in three seconds; generous bounds for a busy machine.
    const auto end = Clock::now() + 3s;
    int count = 0;
    while (Clock::now() < end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        const auto heartbeat = receiver.Receive(left);
        if (!heartbeat)
            break;
        EXPECT_EQ(heartbeat->bytes, expected);
        ++count;
    }
    EXPECT_GE(count, 4);
    EXPECT_LE(count, 8);
}

TEST(Heartbeat, NothingIsSentUnlessPeriodAndHostAllowIt)
{
    struct Case {
        const char* what;
        std::string host;
        std::optional<std::string> period;
    };
    const std::vector<Case> silent = {
        {"no period", "127.0.0.1", std::nullopt},
        {"period 0", "127.0.0.1", "0"},
        {"period 60.5", "127.0.0.1", "60.5"},
        {"period not a number", "127.0.0.1", "often"},
        {"negative period", "127.0.0.1", "-0.5"},
        {"empty host", "", "0.5"},
        {"host that does not resolve", "no-such-host.invalid", "0.5"},
    };
    // All at once, with one that must be heard (a host name this time), to
    // show that the receivers listen.
    std::vector<std::unique_ptr<UdpPeer>> receivers;
    std::vector<std::unique_ptr<BeatingService>> services;
    for (const auto& c : silent) {
        receivers.push_back(std::make_unique<UdpPeer>());
        ASSERT_TRUE(receivers.back()->ok());
        services.push_back(std::make_unique<BeatingService>(PingSection(c.host, receivers.back()->Port(), c.period)));
    }
    UdpPeer heard;
    ASSERT_TRUE(heard.ok());
    BeatingService control(PingSection("localhost", heard.Port(), "0.5"));
    for (std::size_t i = 0; i < services.size(); ++i)
        ASSERT_TRUE(services[i]->notify.WaitFor("READY=1")) << silent[i].what << ": " << services[i]->kiv.Stderr();
    ASSERT_TRUE(control.notify.WaitFor("READY=1"));

    const auto end = Clock::now() + 2s;
    int controlCount = 0;
    std::vector<int> counts(silent.size());
    while (Clock::now() < end) {
        if (heard.Receive(20ms))
            ++controlCount;
        for (std::size_t i = 0; i < receivers.size(); ++i) {
            if (receivers[i]->Receive(0ms))
                ++counts[i];
        }
    }
    EXPECT_GE(controlCount, 1) << control.kiv.Stderr();
    for (std::size_t i = 0; i < silent.size(); ++i)
        EXPECT_EQ(counts[i], 0) << silent[i].what;

    // Only the empty host is worth a word; the others are quiet.
    for (std::size_t i = 0; i < silent.size(); ++i) {
        const std::string err = services[i]->kiv.Stderr();
        if (silent[i].host.empty())
            EXPECT_NE(err.find("HOST is empty"), std::string::npos) << err;
        else
            EXPECT_EQ(err, "") << silent[i].what;
    }
}

} // namespace
