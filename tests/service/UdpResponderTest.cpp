// The UDP responder of the real KIV program: pseudo-terminals pinned as COM1
// (enabled) and COM2 (disabled), datagrams from loopback sockets, the
// effect seen on the terminal, in the status reply of the administration
// port, and in what the sender gets back.
#include "KivInstance.h"
#include "NotifySocket.h"
#include "PtyPair.h"
#include "TcpPeer.h"
#include "UdpPeer.h"
#include "mKIVPortRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <random>
#include <termios.h>
#include <thread>

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::uint8_t STX = 0x02;
constexpr std::uint8_t ETX = 0x03;
constexpr const char* kStoredCom1 = "COM1=9600,8,N,1,0,0,0,0";

Bytes Header(char command, int letter)
{
    return {STX, static_cast<std::uint8_t>(command), ETX, static_cast<std::uint8_t>(letter)};
}

Bytes With(Bytes head, const Bytes& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

Bytes Pattern(std::size_t n, unsigned seed)
{
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(i * 7 + seed);
    return out;
}

template <class F>
bool WaitUntil(F condition, std::chrono::milliseconds limit = 20s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class UdpResponder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(com1.ok()) << com1.Error();
        ASSERT_TRUE(com2.ok()) << com2.Error();
        ASSERT_TRUE(peer.ok());
        udpPort = UdpPeer::UnusedPort();
        linkPort = UnusedTcpPort();
        ASSERT_NE(udpPort, 0);
        kiv.WriteIni("[KIV]\nServiceName=" + UniqueServiceName("KIVUdp") + "\n[UDP]\nPORT=" +
                     std::to_string(udpPort) + "\n[Link]\nPORT=" + std::to_string(linkPort) +
                     "\n[Listen]\nListenBase=0\n[Devices]\nCOM1=" + com1.SlavePath() + "\nCOM2=" + com2.SlavePath() +
                     "\n[Serial Port]\n" + kStoredCom1 + "\n[Remote Stream]\nCOM1=127.0.0.1," +
                     std::to_string(UnusedTcpPort()) + ",2048,0.050000,,30.00,0.000000,OFF,OFF,OFF\n");
        pid = kiv.Start({"-process"}, {{"NOTIFY_SOCKET", notify.Path()}});
        ASSERT_TRUE(notify.WaitFor("READY=1")) << kiv.Stderr();
        // The service has opened COM1 when its terminal is switched to raw.
        ASSERT_TRUE(WaitUntil([&] {
            termios tio{};
            return ::tcgetattr(com1.Slave(), &tio) == 0 && !(tio.c_lflag & ICANON);
        })) << "the service did not open COM1";
    }

    void TearDown() override
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            EXPECT_EQ(kiv.WaitExit(pid), 0) << kiv.Stderr();
        }
    }

    void Send(const Bytes& datagram) { ASSERT_TRUE(peer.SendTo(udpPort, datagram)); }

    // Writes marker bytes to COM1 through the responder and reads them on
    // the terminal. The responder handles one sender's datagrams in order,
    // so whatever was sent before has been dealt with when they arrive, and
    // anything it wrote to COM1 would have come first.
    void ExpectOnlyMarkerOnCom1()
    {
        const Bytes marker = Text("marker");
        Send(With(Header('$', 'A'), marker));
        EXPECT_EQ(com1.Receive(marker.size()), marker);
    }

    // COM1's serial settings as the next status reply shows them.
    std::optional<mSerialSettings> LiveCom1()
    {
        if (!admin.IsOpen())
            admin = TcpPeer::Connect(linkPort);
        if (!admin.IsOpen() || !admin.Send(Bytes{0x00}))
            return std::nullopt;
        constexpr std::size_t kHeader = 157;
        const Bytes reply = admin.Receive(kHeader + 2 * mKIVPortRecord::kWireSize);
        if (reply.size() != kHeader + 2 * mKIVPortRecord::kWireSize || reply[0] != 0x01)
            return std::nullopt;
        for (std::size_t at = kHeader; at < reply.size(); at += mKIVPortRecord::kWireSize) {
            const auto record =
                mKIVPortRecord::FromBytes(std::span<const std::uint8_t, mKIVPortRecord::kWireSize>(&reply[at], 256));
            if (record.name() == "COM1")
                return record.serial();
        }
        return std::nullopt;
    }

    bool Com1CtsFlow() const
    {
        termios tio{};
        return ::tcgetattr(com1.Slave(), &tio) == 0 && (tio.c_cflag & CRTSCTS) != 0;
    }

    PtyPair com1;
    PtyPair com2;
    UdpPeer peer;
    KivInstance kiv;
    NotifySocket notify{kiv.Folder()};
    TcpPeer admin;
    std::uint16_t udpPort = 0;
    std::uint16_t linkPort = 0;
    pid_t pid = -1;
};

TEST_F(UdpResponder, AnswersTheVersionQueryToEachSender)
{
    const Bytes expected = With({STX, '<', ETX}, Text(KIV_PROJECT_VERSION_TEXT));
    UdpPeer other;
    ASSERT_TRUE(other.ok());

    Send({STX, '<', ETX});
    // Bytes after the ETX are ignored.
    ASSERT_TRUE(other.SendTo(udpPort, {STX, '<', ETX, 'A', 'x'}));
    for (const UdpPeer* sender : {&peer, &other}) {
        const auto reply = sender->Receive();
        ASSERT_TRUE(reply) << "no reply to the sender on port " << sender->Port();
        EXPECT_EQ(reply->bytes, expected);
        EXPECT_EQ(reply->fromPort, udpPort);
        EXPECT_EQ(reply->fromAddress, 0x7F000001u);
    }
    // One reply per query, to its own sender only.
    EXPECT_FALSE(peer.Receive(300ms));
    EXPECT_FALSE(other.Receive(300ms));
}

TEST_F(UdpResponder, WritesTheArgumentBytesToAnEnabledPort)
{
    const Bytes ten = Text("0123456789");
    Send(With(Header('$', 'A'), ten));
    EXPECT_EQ(com1.Receive(ten.size()), ten);

    // Any byte values, STX and ETX included.
    const Bytes all = Pattern(256, 0);
    Send(With(Header('$', 'A'), all));
    EXPECT_EQ(com1.Receive(all.size()), all);

    // The longest datagram taken: 2048 bytes, 2044 of them data.
    const Bytes longest = Pattern(2044, 3);
    Send(With(Header('$', 'A'), longest));
    EXPECT_EQ(com1.Receive(longest.size()), longest);
    ExpectOnlyMarkerOnCom1();

    // Nothing written to COM1 ever reaches the disabled COM2.
    EXPECT_TRUE(com2.Receive(1, 0ms).empty());
}

TEST_F(UdpResponder, WritesNothingForOtherPortsOrBrokenDatagrams)
{
    const Bytes data = Text("must not arrive");
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"disabled COM2", With(Header('$', 'B'), data)},
        {"unknown COM3", With(Header('$', 'C'), data)},
        {"COM0 (0x40)", With(Header('$', 0x40), data)},
        {"COM191 (0xFF)", With(Header('$', 0xFF), data)},
        {"lower-case letter", With(Header('$', 'a'), data)},
        {"no STX", With({0x01, '$', ETX, 'A'}, data)},
        {"no ETX", With({STX, '$', 0x04, 'A'}, data)},
        {"no port letter", {STX, '$', ETX}},
        {"no data", Header('$', 'A')},
        {"longer than 2048 bytes", With(Header('$', 'A'), Pattern(2045, 1))},
        {"far longer than 2048 bytes", With(Header('$', 'A'), Pattern(60000, 2))},
    };
    for (const auto& [what, datagram] : cases) {
        SCOPED_TRACE(what);
        Send(datagram);
    }
    ExpectOnlyMarkerOnCom1();
    EXPECT_TRUE(com2.Receive(1, 0ms).empty());
}

TEST_F(UdpResponder, BaudDigitsChangeOnlyTheLiveSpeed)
{
    ASSERT_EQ(com1.OutputSpeed(), 9600u);
    const std::uint32_t com2Speed = com2.OutputSpeed();
    const std::uint32_t rates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    for (int digit = 0; digit < 10; ++digit) {
        Send({STX, '2', ETX, 'A', static_cast<std::uint8_t>('0' + digit)});
        EXPECT_TRUE(WaitUntil([&] { return com1.OutputSpeed() == rates[digit]; }))
            << "digit " << digit << ": speed " << com1.OutputSpeed();
    }
    // A non-digit, a second digit and a missing digit change nothing.
    Send({STX, '2', ETX, 'A', 'x'});
    Send({STX, '2', ETX, 'A', '0', '0'});
    Send({STX, '2', ETX, 'A'});
    Send({STX, '2', ETX, 'B', '0'}); // disabled COM2
    ExpectOnlyMarkerOnCom1();
    EXPECT_EQ(com1.OutputSpeed(), 115200u);
    EXPECT_EQ(com2.OutputSpeed(), com2Speed);

    const auto live = LiveCom1();
    ASSERT_TRUE(live);
    EXPECT_EQ(live->baud(), 115200);
    // The stored settings stay as they were.
    EXPECT_NE(ReadWholeFile(kiv.IniPath()).find(kStoredCom1), std::string::npos) << ReadWholeFile(kiv.IniPath());
}

TEST_F(UdpResponder, LineSwitchesChangeTheLiveSettings)
{
    struct Lines {
        int rts, dtr, ctsFlow;
    };
    const auto shows = [&](Lines want) {
        return WaitUntil([&] {
            const auto live = LiveCom1();
            return live && live->rts() == want.rts && live->dtr() == want.dtr && live->ctsFlow() == want.ctsFlow &&
                   Com1CtsFlow() == (want.ctsFlow != 0);
        });
    };
    ASSERT_TRUE(shows({0, 0, 0}));

    // On a pseudo-terminal the modem-line calls fail harmlessly; the status
    // reply shows what the port now holds, and CTS flow is in termios.
    Send({STX, '(', ETX, 'A', '1'});
    Send({STX, ')', ETX, 'A', '1'});
    Send({STX, '*', ETX, 'A', '1'});
    EXPECT_TRUE(shows({1, 1, 1}));

    Send({STX, '(', ETX, 'A', '0'});
    Send({STX, ')', ETX, 'A', '0'});
    Send({STX, '*', ETX, 'A', '0'});
    EXPECT_TRUE(shows({0, 0, 0}));

    // Any byte but "0" is on; wrong lengths and other ports change nothing.
    Send({STX, ')', ETX, 'A', '1', '1'});
    Send({STX, '*', ETX, 'A', '1', '1'});
    Send({STX, ')', ETX, 'A'});
    Send({STX, '*', ETX, 'B', '1'});
    Send({STX, '*', ETX, '@', '1'});
    Send({STX, '(', ETX, 'A', 'x'});
    EXPECT_TRUE(shows({1, 0, 0}));
    Send({STX, ')', ETX, 'A', 0x00});
    EXPECT_TRUE(shows({1, 1, 0}));

    EXPECT_NE(ReadWholeFile(kiv.IniPath()).find(kStoredCom1), std::string::npos) << ReadWholeFile(kiv.IniPath());
}

TEST_F(UdpResponder, DropsMalformedDatagramsAndKeepsServing)
{
    std::mt19937 random(20240611);
    std::vector<Bytes> junk = {
        {},
        {STX},
        {STX, '<'},
        {ETX, '<', STX},
        {STX, '=', ETX},                                   // an empty upgrade request
        With({STX, '=', ETX}, Pattern(300, 9)),           // an upgrade request that does not decrypt
        With(Header('$', 'A'), Pattern(65000, 4)),        // too long to be taken
    };
    for (int i = 0; i < 200; ++i) {
        Bytes d(random() % 64);
        for (auto& b : d)
            b = static_cast<std::uint8_t>(random());
        if (d.size() >= 3 && d[0] == STX && d[2] == ETX)
            d[0] = 0x00; // keep them malformed
        junk.push_back(std::move(d));
    }
    // In rounds, so that the socket's receive queue never overflows: each
    // round ends with a query that must be answered.
    const Bytes version = With({STX, '<', ETX}, Text(KIV_PROJECT_VERSION_TEXT));
    for (std::size_t first = 0; first < junk.size(); first += 40) {
        for (std::size_t i = first; i < std::min(first + 40, junk.size()); ++i)
            Send(junk[i]);
        Send({STX, '<', ETX});
        const auto reply = peer.Receive();
        ASSERT_TRUE(reply) << "after datagram " << first << ": " << kiv.Stderr();
        EXPECT_EQ(reply->bytes, version);
    }
    ExpectOnlyMarkerOnCom1();
    // Nothing else was answered.
    EXPECT_FALSE(peer.Receive(300ms));
}

TEST(UdpResponderPort, ServiceRunsWithoutTheResponderWhenThePortIsTaken)
{
    UdpPeer holder; // holds the port on 127.0.0.1
    ASSERT_TRUE(holder.ok());
    ASSERT_NE(holder.Port(), 0);
    KivInstance kiv;
    NotifySocket notify(kiv.Folder());
    const std::uint16_t linkPort = UnusedTcpPort();
    kiv.WriteIni("[KIV]\nServiceName=" + UniqueServiceName("KIVUdpTaken") + "\n[UDP]\nPORT=" +
                 std::to_string(holder.Port()) + "\n[Link]\nPORT=" + std::to_string(linkPort) +
                 "\n[Listen]\nListenBase=0\n");
    const pid_t pid = kiv.Start({"-process"}, {{"NOTIFY_SOCKET", notify.Path()}});
    ASSERT_TRUE(notify.WaitFor("READY=1")) << kiv.Stderr();

    // The administration port still answers.
    TcpPeer admin = TcpPeer::Connect(linkPort);
    ASSERT_TRUE(admin.IsOpen());
    ASSERT_TRUE(admin.Send(Bytes{0x00}));
    EXPECT_EQ(admin.Receive(157).size(), 157u);

    ::kill(pid, SIGTERM);
    EXPECT_EQ(kiv.WaitExit(pid), 0);
    const std::string err = kiv.Stderr();
    const std::string line = "UDP port " + std::to_string(holder.Port());
    const auto at = err.find(line);
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find(line, at + 1), std::string::npos) << "one line only: " << err;
}

} // namespace
