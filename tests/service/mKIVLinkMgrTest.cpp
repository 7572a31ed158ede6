// The administration listener and its connections in this process, on a
// loop thread standing in for the service thread, against a port manager
// whose ports come from the test: replies that the socket cannot take at
// once, the local-only broadcast, connections that come and go, framing.
#include "AdminClient.h"
#include "AdminMessage.h"
#include "KivInstance.h"
#include "LoopThread.h"
#include "mComPortList.h"
#include "mKIVLinkMgr.h"
#include "mKIVMonitor.h"
#include "mKIVPortMgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A fixed list of pinned ports that are never opened (all disabled).
class ListedPorts : public SerialPortSource {
public:
    explicit ListedPorts(int n)
    {
        for (int i = 1; i <= n; ++i)
            ports_.push_back({"COM" + std::to_string(i), "COM" + std::to_string(i), "/dev/null", true});
    }
    std::vector<Candidate> Enumerate() override { return ports_; }

private:
    std::vector<Candidate> ports_;
};

class LinkMgr : public ::testing::Test {
protected:
    void Create(int ports, const std::string& portSetting = "0")
    {
        ini = folder.Path() + "/KIV.ini";
        WriteWholeFile(ini, "[Link]\nPORT=" + portSetting + "\n[Listen]\nListenBase=0\n");
        loop.Call([&] {
            portMgr = std::make_unique<mKIVPortMgr>(
                loop.Context(), ini, std::make_unique<mComPortList>("", std::make_unique<ListedPorts>(ports)));
            portMgr->Tick();
            link = std::make_unique<mKIVLinkMgr>(loop.Context(), *portMgr, ini, [this] { ++quits; });
            port = static_cast<std::uint16_t>(link->GetPort());
        });
    }

    void TearDown() override
    {
        loop.Call([&] {
            link.reset();
            portMgr.reset();
        });
    }

    std::size_t Monitors()
    {
        return loop.Call([&] { return link->MonitorCount(); });
    }

    bool WaitMonitors(std::size_t n, std::chrono::milliseconds limit = 20s)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (Monitors() != n) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    AdminClient Connect(const std::string& from = "127.0.0.1", int receiveBuffer = 0)
    {
        AdminClient c = AdminClient::Connect(port, from, 10s, receiveBuffer);
        EXPECT_TRUE(c.IsOpen()) << "cannot connect to " << port << " from " << from;
        return c;
    }

    // The status reply as the service builds it now.
    Bytes ExpectedReply()
    {
        return loop.Call([&] {
            std::vector<mKIVPortRecord> records(static_cast<std::size_t>(portMgr->PortCount()));
            for (std::size_t i = 0; i < records.size(); ++i)
                portMgr->FillStatus(static_cast<int>(i), records[i]);
            return AdminMessage::BuildStatusReply(mKIVStatusHeader::OfThisProgram(), records);
        });
    }

    void Broadcast(const Bytes& bytes, bool localOnly)
    {
        loop.Call([&] { link->Broadcast(bytes.data(), bytes.size(), localOnly); });
    }

    LoopThread loop;
    TempFolder folder;
    std::string ini;
    std::unique_ptr<mKIVPortMgr> portMgr;
    std::unique_ptr<mKIVLinkMgr> link;
    std::atomic<int> quits{0};
    std::uint16_t port = 0;
};

// The descriptor of this process's end of a loopback connection.
int ServiceSideDescriptor(std::uint16_t servicePort, std::uint16_t clientPort)
{
    namespace fs = std::filesystem;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in local{}, peer{};
        socklen_t a = sizeof local, b = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &a) == 0 && local.sin_family == AF_INET &&
            ntohs(local.sin_port) == servicePort &&
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &b) == 0 && ntohs(peer.sin_port) == clientPort)
            return fd;
    }
    return -1;
}

int SocketOption(int fd, int option)
{
    int value = 0;
    socklen_t len = sizeof value;
    ::getsockopt(fd, SOL_SOCKET, option, &value, &len);
    return value;
}

TEST_F(LinkMgr, PortZeroListensOnAPortTheSystemChooses)
{
    Create(0);
    ASSERT_NE(port, 0);
    AdminClient c = Connect();
    const auto reply = c.Status();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->size(), 157u);
}

TEST_F(LinkMgr, PortOutOfRangeListensNowhere)
{
    Create(0, "70000");
    EXPECT_EQ(loop.Call([&] { return link->GetPort(); }), 70000);
    EXPECT_EQ(Monitors(), 0u);
}

// A reply far larger than the socket takes at once arrives whole; what is
// sent on the connection meanwhile follows it and never cuts into it.
TEST_F(LinkMgr, LongReplyArrivesWholeAndInOrder)
{
    Create(400);
    AdminClient client = Connect("127.0.0.1", 4096);
    ASSERT_TRUE(WaitMonitors(1));
    const int server = ServiceSideDescriptor(port, client.LocalPort());
    ASSERT_GE(server, 0);
    const int small = 4096;
    ASSERT_EQ(::setsockopt(server, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);

    const Bytes reply = ExpectedReply();
    ASSERT_EQ(reply.size(), 157u + 400u * 256u);
    ASSERT_GT(reply.size(), 2u * static_cast<std::size_t>(SocketOption(server, SO_SNDBUF) +
                                                        SocketOption(client.Fd(), SO_RCVBUF)));

    ASSERT_TRUE(client.Send(AdminMessage::BuildStatusRequest()));
    pollfd pfd{client.Fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&pfd, 1, 20000), 1); // the reply has begun
    Broadcast({0x03}, true);
    ASSERT_TRUE(client.SendAlone(AdminMessage::BuildStatusRequest()));

    Bytes expected(2 * reply.size() + 1);
    std::copy(reply.begin(), reply.end(), expected.begin());
    expected[reply.size()] = 0x03;
    std::copy(reply.begin(), reply.end(), expected.begin() + static_cast<std::ptrdiff_t>(reply.size()) + 1);
    const Bytes got = client.Receive(expected.size(), 30s);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the replies arrived changed or out of order";
    EXPECT_EQ(Monitors(), 1u);
}

// Replies wait for a slow reader, but not without end: a client that never
// reads is cut off once more than kMaxPending bytes wait for it.
TEST_F(LinkMgr, ClientThatNeverReadsIsCutOff)
{
    Create(400);
    AdminClient client = Connect("127.0.0.1", 4096);
    ASSERT_TRUE(WaitMonitors(1));
    const int server = ServiceSideDescriptor(port, client.LocalPort());
    ASSERT_GE(server, 0);
    const int small = 4096;
    ASSERT_EQ(::setsockopt(server, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    const std::size_t replySize = AdminMessage::StatusReplySize(400);
    const std::size_t requests = mKIVMonitor::kMaxPending / replySize + 2;
    for (std::size_t i = 0; i < requests && Monitors() == 1; ++i)
        ASSERT_TRUE(client.SendAlone(AdminMessage::BuildStatusRequest())) << "request " << i;
    EXPECT_TRUE(WaitMonitors(0));
    EXPECT_TRUE(client.WaitClosed());
    // Others are served as before.
    AdminClient next = Connect();
    ASSERT_TRUE(next.Status());
}

// With the local-only flag only connections whose two ends have the same
// address get the bytes; without it, every connection does.
TEST_F(LinkMgr, BroadcastLocalOnlySkipsOtherAddresses)
{
    Create(0);
    AdminClient local = Connect("127.0.0.1");
    AdminClient other = Connect("127.0.0.2");
    ASSERT_TRUE(local.IsOpen() && other.IsOpen());
    ASSERT_TRUE(WaitMonitors(2));

    Broadcast({0x03}, true);
    Broadcast({0x42, 0x43}, false);
    EXPECT_EQ(local.Receive(3), (Bytes{0x03, 0x42, 0x43}));
    EXPECT_EQ(other.Receive(2), (Bytes{0x42, 0x43}));
}

// Closed and reset connections leave the set; the listener goes on.
TEST_F(LinkMgr, ClosedConnectionsLeaveTheSet)
{
    Create(2);
    std::vector<AdminClient> clients;
    for (int i = 0; i < 20; ++i) {
        clients.push_back(Connect());
        ASSERT_TRUE(clients.back().Status());
    }
    EXPECT_EQ(Monitors(), 20u);
    for (std::size_t i = 0; i < clients.size(); ++i) {
        if (i % 2 == 0)
            clients[i].Close();
        else
            clients[i].Reset();
    }
    EXPECT_TRUE(WaitMonitors(0)) << Monitors() << " left";

    AdminClient again = Connect();
    const auto reply = again.Status();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->size(), 157u + 2u * 256u);
}

TEST_F(LinkMgr, DestroyingTheListenerClosesItsConnections)
{
    Create(0);
    AdminClient a = Connect();
    AdminClient b = Connect();
    ASSERT_TRUE(WaitMonitors(2));
    loop.Call([&] { link.reset(); });
    EXPECT_TRUE(a.WaitClosed());
    EXPECT_TRUE(b.WaitClosed());
}

// One receive is one message: two polls taken together are no message, and
// a receive takes at most 1000 bytes.
TEST_F(LinkMgr, OneReceiveIsOneMessage)
{
    Create(0);
    AdminClient c = Connect();
    ASSERT_TRUE(WaitMonitors(1));
    {
        auto release = loop.Block();
        ASSERT_TRUE(c.Send({0x00}));
        ASSERT_TRUE(c.Send({0x00}));
        ASSERT_TRUE(c.Send({0x06}));
        release.set_value();
    }
    ASSERT_TRUE(c.WaitRead());
    // 1001 bytes: the first 1000 are one (ignored) message, the last byte a
    // status request of its own.
    Bytes burst(1001, 0x00);
    burst[0] = 0x07;
    {
        auto release = loop.Block();
        ASSERT_TRUE(c.Send(burst));
        release.set_value();
    }
    const Bytes reply = c.Receive(157);
    ASSERT_EQ(reply.size(), 157u);
    EXPECT_EQ(reply[0], 0x01);
    const auto more = c.Status();
    ASSERT_TRUE(more);
    EXPECT_EQ(more->size(), 157u) << "a joined message was answered";
    EXPECT_EQ(quits.load(), 0);

    ASSERT_TRUE(c.SendAlone(AdminMessage::BuildStopRequest()));
    ASSERT_TRUE(c.Status()); // handled in order: the stop has been seen
    EXPECT_EQ(quits.load(), 1);
}

} // namespace
