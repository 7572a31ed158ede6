// The administration protocol against the real KIV program over loopback
// TCP: status replies byte for byte, configure requests and KIV.ini, the
// messages that are not messages, the stop, and connections that come and go.
// Pseudo-terminals pinned in [Devices] are the service's ports; every test
// gives its service free Link and UDP ports of its own.
#include "AdminClient.h"
#include "AdminMessage.h"
#include "KivInstance.h"
#include "NotifySocket.h"
#include "PtyPair.h"
#include "TcpPeer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

namespace {

std::uint32_t Le32(const Bytes& b, std::size_t at)
{
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

// A KIV copy with free Link and UDP ports and no listening ports of its
// workers; ports are pseudo-terminals pinned under the given names.
class AdminService : public ::testing::Test {
protected:
    // Pins a new pseudo-terminal as the port `name`.
    void Pin(const std::string& name)
    {
        auto pty = std::make_unique<PtyPair>();
        ASSERT_TRUE(pty->ok()) << pty->Error();
        devices += name + "=" + pty->SlavePath() + "\n";
        ptys.push_back(std::move(pty));
    }

    // The whole KIV.ini: the fixed head, the pins, then `rest`.
    std::string Ini(const std::string& rest = {}) const
    {
        return "[KIV]\nServiceName=" + serviceName + "\n[Link]\nPORT=" + std::to_string(linkPort) +
               "\n[UDP]\nPORT=" + std::to_string(udpPort) + "\n[Listen]\nListenBase=0\n[Devices]\n" + devices + rest;
    }

    void Start(const std::string& rest = {})
    {
        kiv.WriteIni(Ini(rest));
        pid = kiv.Start({"-process"}, {{"NOTIFY_SOCKET", notify.Path()}});
        ASSERT_TRUE(notify.WaitFor("READY=1")) << kiv.Stderr();
    }

    void TearDown() override
    {
        if (pid > 0 && !exited) {
            ::kill(pid, SIGTERM);
            EXPECT_EQ(kiv.WaitExit(pid), 0) << kiv.Stderr();
        }
    }

    AdminClient Connect()
    {
        AdminClient c = AdminClient::Connect(linkPort);
        EXPECT_TRUE(c.IsOpen()) << "cannot connect to the Link port " << linkPort << "\n" << kiv.Stderr();
        return c;
    }

    // Polls until the service lists k ports; the last reply.
    Bytes WaitForPorts(AdminClient& client, std::size_t k, std::chrono::milliseconds limit = 30s)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        Bytes reply;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto r = client.Status();
            if (!r)
                break;
            reply = *r;
            if (reply.size() == AdminMessage::StatusReplySize(k))
                return reply;
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "the service did not list " << k << " ports; last reply " << reply.size() << " bytes";
        return reply;
    }

    static AdminMessage::StatusReply Parse(const Bytes& reply)
    {
        AdminMessage::StatusReply parsed;
        EXPECT_TRUE(AdminMessage::ParseStatusReply(reply, parsed)) << reply.size() << " bytes";
        return parsed;
    }

    const std::string serviceName = UniqueServiceName("KIVAdmin");
    const std::uint16_t linkPort = UnusedTcpPort();
    const std::uint16_t udpPort = UnusedUdpPort();
    std::vector<std::unique_ptr<PtyPair>> ptys;
    std::string devices;
    KivInstance kiv;
    NotifySocket notify{kiv.Folder()};
    pid_t pid = -1;
    bool exited = false;
};

// PRETTY_NAME (else NAME) of this machine's os-release file, unquoted.
std::string OsName()
{
    std::ifstream file("/etc/os-release");
    if (!file)
        file.open("/usr/lib/os-release");
    std::string line, pretty, name;
    const auto value = [](std::string v) {
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        return v;
    };
    while (std::getline(file, line)) {
        if (line.starts_with("PRETTY_NAME="))
            pretty = value(line.substr(12));
        else if (line.starts_with("NAME="))
            name = value(line.substr(5));
    }
    return !pretty.empty() ? pretty : !name.empty() ? name : "Linux";
}

// A service that has no port yet answers with 0x01 and the header alone;
// the header describes this machine and the KIV program's version.
TEST_F(AdminService, ReplyWithoutPortsIsTheHeaderAlone)
{
    // The port list is read first a second after the start: a request sent
    // as soon as the Link port accepts is answered before there are ports.
    kiv.WriteIni(Ini());
    pid = kiv.Start({"-process"}, {{"NOTIFY_SOCKET", notify.Path()}});
    AdminClient client;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!client.IsOpen() && std::chrono::steady_clock::now() < deadline) {
        client = AdminClient::Connect(linkPort, "127.0.0.1", 1s);
        if (!client.IsOpen())
            std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(client.IsOpen()) << kiv.Stderr();
    const auto reply = client.Status();
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->size(), 157u);
    EXPECT_EQ((*reply)[0], 0x01);

    utsname names{};
    ASSERT_EQ(::uname(&names), 0);
    unsigned major = 0, minor = 0, build = 0;
    const int fields = std::sscanf(names.release, "%u.%u.%u", &major, &minor, &build);
    EXPECT_EQ(Le32(*reply, 1), 148u);
    EXPECT_EQ(Le32(*reply, 5), major);
    EXPECT_EQ(Le32(*reply, 9), fields >= 2 ? minor : 0u);
    EXPECT_EQ(Le32(*reply, 13), fields >= 3 ? build : 0u);
    EXPECT_EQ(std::string(reply->begin() + 17, reply->begin() + 21), "LNUX");
    const std::string text = (OsName() + ", kernel " + names.release).substr(0, 127);
    const auto textAt = reply->begin() + 21;
    EXPECT_EQ(std::string(textAt, textAt + static_cast<std::ptrdiff_t>(text.size())), text);
    for (std::size_t i = 21 + text.size(); i < 149; ++i)
        ASSERT_EQ((*reply)[i], 0) << "byte " << i << " after the text";

    unsigned v[4] = {};
    ASSERT_EQ(std::sscanf(KIV_PROJECT_VERSION_TEXT, "%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]), 4);
    EXPECT_EQ(Le32(*reply, 149), v[0] << 16 | v[1]);
    EXPECT_EQ(Le32(*reply, 153), v[2] << 16 | v[3]);

    // The header stays the same for later replies and other connections.
    ASSERT_TRUE(notify.WaitFor("READY=1")) << kiv.Stderr();
    const auto again = client.Status();
    ASSERT_TRUE(again);
    EXPECT_EQ(Bytes(again->begin(), again->begin() + 157), Bytes(reply->begin(), reply->begin() + 157));
    AdminClient other = Connect();
    const auto theirs = other.Status();
    ASSERT_TRUE(theirs);
    EXPECT_EQ(Bytes(theirs->begin(), theirs->begin() + 157), Bytes(reply->begin(), reply->begin() + 157));
}

// Nine ports, more than a console's buffer holds: all of them, in the
// order of [Devices], with their names, flags and settings.
TEST_F(AdminService, ReplyListsEveryPortInTableOrder)
{
    const std::vector<std::string> names = {"COM7", "COM2", "COM12", "COM1", "COM5", "COM3", "COM8", "COM4", "COM6"};
    for (const std::string& name : names)
        Pin(name);
    struct Enabled {
        const char* name;
        const char* serial;
        const char* stream;
    };
    const Enabled enabled[] = {
        {"COM2", "19200,7,E,2,1,0,0,0", "127.0.0.1,4102,512,0.250000,two,5.00,0.000000,OFF,OFF,OFF"},
        {"COM12", "115200,8,O,1,0,1,0,0", "127.0.0.1,4112,1024,0.100000,,10.00,0.001000,ON,OFF,OFF"},
        {"COM6", "1200,8,N,1,0,0,0,0", "127.0.0.1,4106,2048,0.050000,six\\447,30.00,0.000000,OFF,OFF,OFF"},
    };
    std::string serial = "[Serial Port]\n", stream = "[Remote Stream]\n";
    for (const Enabled& e : enabled) {
        serial += std::string(e.name) + "=" + e.serial + "\n";
        stream += std::string(e.name) + "=" + e.stream + "\n";
    }
    Start(serial + stream);

    AdminClient client = Connect();
    const Bytes reply = WaitForPorts(client, names.size());
    ASSERT_EQ(reply.size(), 157u + 256u * 9u);
    const AdminMessage::StatusReply parsed = Parse(reply);
    ASSERT_EQ(parsed.ports.size(), names.size());

    const mKIVPortRecord defaults;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const mKIVPortRecord& r = parsed.ports[i];
        EXPECT_EQ(r.name(), names[i]) << "record " << i;
        const Enabled* e = nullptr;
        for (const Enabled& candidate : enabled)
            if (names[i] == candidate.name)
                e = &candidate;
        EXPECT_EQ(r.enabled(), e ? 1 : 0) << names[i];
        EXPECT_EQ(r.serial().Format(), e ? e->serial : defaults.serial().Format()) << names[i];
        EXPECT_EQ(r.stream().Format(), e ? e->stream : defaults.stream().Format()) << names[i];
        EXPECT_EQ(r.state(), 0) << names[i];
        // Each record lies at 157 + 256 x i, as the record's own bytes.
        const auto at = reply.begin() + 157 + 256 * static_cast<std::ptrdiff_t>(i);
        EXPECT_EQ(std::string(at, at + static_cast<std::ptrdiff_t>(names[i].size())), names[i]);
        EXPECT_EQ(at[static_cast<std::ptrdiff_t>(names[i].size())], 0);
    }
}

mKIVPortRecord Request(const std::string& name, bool enable, const mSerialSettings& serial,
                       const mStreamSettings& stream)
{
    mKIVPortRecord r;
    r.SetName(name);
    r.SetEnabled(enable ? 1 : 0);
    r.SetSerial(serial);
    r.SetStream(stream);
    return r;
}

// Configure requests enable, reconfigure and disable ports; KIV.ini holds
// exactly what the port manager's rules write, and the next reply shows it.
TEST_F(AdminService, ConfigureRequestsChangePortsAndKivIni)
{
    for (const char* name : {"COM1", "COM2", "COM3"})
        Pin(name);
    const std::string s1 = "127.0.0.1,4101,2048,0.050000,,30.00,0.000000,OFF,OFF,OFF";
    const std::string s3 = "127.0.0.1,4103,2048,0.050000,,30.00,0.000000,OFF,OFF,OFF";
    Start("[Serial Port]\nCOM1=9600,8,N,1,0,0,0,0\nCOM3=19200,8,N,1,0,0,0,0\n"
          "[Remote Stream]\nCOM1=" + s1 + "\nCOM3=" + s3 + "\n");

    AdminClient client = Connect();
    WaitForPorts(client, 3);

    const mStreamSettings stream1 = mStreamSettings::Parse(s1);
    const mStreamSettings stream2("127.0.0.1", 4102, 512, 0.25, "dev,2", 5.0, 0.0, 1, 0, 0);
    // Enable COM2 with settings of its own.
    ASSERT_TRUE(client.SendAlone(AdminMessage::BuildConfigureRequest(
        1, Request("COM2", true, mSerialSettings(4800, 7, 'E', 2, 1, 1, 0, 0), stream2))));
    // Only the speed of COM1 changes.
    ASSERT_TRUE(client.SendAlone(AdminMessage::BuildConfigureRequest(
        0, Request("COM1", true, mSerialSettings(115200, 8, 'N', 1, 0, 0, 0, 0), stream1))));
    // COM3 is switched off.
    ASSERT_TRUE(client.SendAlone(AdminMessage::BuildConfigureRequest(
        2, Request("COM3", false, mSerialSettings(19200, 8, 'N', 1, 0, 0, 0, 0), mStreamSettings::Parse(s3)))));
    // A port the service does not have.
    ASSERT_TRUE(client.SendAlone(AdminMessage::BuildConfigureRequest(
        3, Request("COM9", true, mSerialSettings(300, 8, 'N', 1, 0, 0, 0, 0), stream2))));

    const auto reply = client.Status();
    ASSERT_TRUE(reply);
    const AdminMessage::StatusReply parsed = Parse(*reply);
    ASSERT_EQ(parsed.ports.size(), 3u);
    EXPECT_EQ(parsed.ports[0].name(), "COM1");
    EXPECT_EQ(parsed.ports[0].enabled(), 1);
    EXPECT_EQ(parsed.ports[0].serial().Format(), "115200,8,N,1,0,0,0,0");
    EXPECT_EQ(parsed.ports[0].stream().Format(), s1);
    EXPECT_EQ(parsed.ports[1].name(), "COM2");
    EXPECT_EQ(parsed.ports[1].enabled(), 1);
    EXPECT_EQ(parsed.ports[1].serial().Format(), "4800,7,E,2,1,1,0,0");
    EXPECT_TRUE(parsed.ports[1].stream().Equals(stream2)) << parsed.ports[1].stream().Format();
    EXPECT_EQ(parsed.ports[2].name(), "COM3");
    EXPECT_EQ(parsed.ports[2].enabled(), 0);
    EXPECT_EQ(parsed.ports[2].serial().Format(), "19200,8,N,1,0,0,0,0");

    // The reply came after the requests were handled: KIV.ini is written.
    EXPECT_EQ(ReadWholeFile(kiv.IniPath()),
              Ini("[Serial Port]\nCOM1=115200,8,N,1,0,0,0,0\nCOM2=4800,7,E,2,1,1,0,0\n"
                  "[Remote Stream]\nCOM1=" + s1 + "\nCOM3=" + s3 +
                  "\nCOM2=127.0.0.1,4102,512,0.250000,dev\\442,5.00,0.000000,ON,OFF,OFF\n"));
}

// The row byte, the padding, the counters, the state and the worker of a
// configure request carry nothing: junk there acts as zeros do.
TEST_F(AdminService, ConfigureWithJunkOutsideTheFieldsActsAsWithZeros)
{
    Pin("COM1");
    Pin("COM2");
    Start();
    AdminClient client = Connect();
    WaitForPorts(client, 2);

    const mSerialSettings serial(38400, 8, 'E', 1, 0, 1, 1, 0);
    const mStreamSettings stream("127.0.0.1", 4200, 256, 0.5, "id", 12.0, 0.0, 0, 0, 0);
    ASSERT_TRUE(client.SendAlone(AdminMessage::BuildConfigureRequest(0, Request("COM1", true, serial, stream))));

    Bytes junk = AdminMessage::BuildConfigureRequest(0, Request("COM2", true, serial, stream));
    junk[1] = 0xEE;
    const auto record = [&](std::size_t at) -> std::uint8_t& { return junk[2 + at]; };
    for (std::size_t at = 5; at < 24; ++at) // the name's unused bytes and the padding
        record(at) = 0xA5;
    record(35) = 0xA5; // serial padding
    for (std::size_t at = 52; at < 64; ++at)
        record(at) = 0x5A; // serialStatus
    for (const std::size_t at : {105u, 106u, 107u, 116u, 117u, 118u, 119u, 209u, 212u, 215u, 244u, 247u})
        record(at) = 0xC3; // stream padding
    for (std::size_t at = 248; at < 256; ++at)
        record(at) = 0x77; // state and worker
    ASSERT_TRUE(client.SendAlone(junk));

    const std::string serialText = "38400,8,E,1,0,1,1,0";
    const std::string streamText = "127.0.0.1,4200,256,0.500000,id,12.00,0.000000,OFF,OFF,OFF";
    const auto reply = client.Status();
    ASSERT_TRUE(reply);
    const AdminMessage::StatusReply parsed = Parse(*reply);
    ASSERT_EQ(parsed.ports.size(), 2u);
    for (const mKIVPortRecord& r : parsed.ports) {
        EXPECT_EQ(r.enabled(), 1) << r.name();
        EXPECT_EQ(r.serial().Format(), serialText) << r.name();
        EXPECT_EQ(r.stream().Format(), streamText) << r.name();
        EXPECT_EQ(r.state(), 0) << r.name();
        EXPECT_NE(r.serialStatus().received(), 0x5A5A5A5Au) << r.name();
    }
    // Handled before the reply: KIV.ini holds both, alike.
    EXPECT_EQ(ReadWholeFile(kiv.IniPath()), Ini("[Serial Port]\nCOM1=" + serialText + "\nCOM2=" + serialText +
                                                 "\n[Remote Stream]\nCOM1=" + streamText + "\nCOM2=" + streamText +
                                                 "\n"));
}

struct Malformed {
    const char* what;
    Bytes bytes;
};

Bytes Sized(std::uint8_t type, std::size_t n, const mKIVPortRecord& record)
{
    Bytes b = AdminMessage::BuildConfigureRequest(0, record);
    b.resize(n, 0);
    b[0] = type;
    return b;
}

// Messages of a wrong length or an unknown type get no reply and change
// nothing; the connection goes on being served.
TEST_F(AdminService, MalformedMessagesAreIgnoredAndTheConnectionStays)
{
    Pin("COM1");
    Start();
    AdminClient client = Connect();
    WaitForPorts(client, 1);
    const std::string iniBefore = ReadWholeFile(kiv.IniPath());

    // Were they taken as configure requests, these would enable COM1.
    const mKIVPortRecord enable =
        Request("COM1", true, mSerialSettings(2400, 8, 'N', 1, 0, 0, 0, 0), mStreamSettings());
    const Malformed cases[] = {
        {"status request of 2 bytes", {0x00, 0x00}},
        {"configure of 257 bytes", Sized(0x02, 257, enable)},
        {"configure of 259 bytes", Sized(0x02, 259, enable)},
        {"stop of 2 bytes", {0x06, 0x06}},
        {"stop joined to a poll", {0x06, 0x00}},
        {"type 0x01", {0x01}},
        {"type 0x04", {0x04}},
        {"type 0x05", {0x05}},
        {"type 0x07", {0x07}},
        {"type 0xFF", {0xFF}},
        {"type 0x04 of configure length", Sized(0x04, 258, enable)},
        {"type 0xFF of configure length", Sized(0xFF, 258, enable)},
        {"upgrade request with nothing to open", {0x03}},
    };
    for (const Malformed& m : cases) {
        ASSERT_TRUE(client.SendAlone(m.bytes)) << m.what;
        // Any reply to the message would come before this one and spoil it.
        const auto reply = client.Status();
        ASSERT_TRUE(reply) << m.what << "\n" << kiv.Stderr();
        ASSERT_EQ(reply->size(), 157u + 256u) << m.what;
        const AdminMessage::StatusReply parsed = Parse(*reply);
        ASSERT_EQ(parsed.ports.size(), 1u);
        EXPECT_EQ(parsed.ports[0].enabled(), 0) << m.what;
    }
    EXPECT_EQ(ReadWholeFile(kiv.IniPath()), iniBefore);
    EXPECT_FALSE(kiv.WaitExit(pid, 0ms).has_value()) << "the service ended";
}

// A one-byte 0x06 ends the service: the loop ends, every connection closes,
// the program exits with 0.
TEST_F(AdminService, StopMessageEndsTheService)
{
    Start();
    AdminClient stopper = Connect();
    AdminClient watcher = Connect();
    ASSERT_TRUE(watcher.Status());
    ASSERT_TRUE(stopper.Send(AdminMessage::BuildStopRequest()));
    EXPECT_TRUE(stopper.WaitClosed());
    EXPECT_TRUE(watcher.WaitClosed());
    EXPECT_EQ(kiv.WaitExit(pid), 0) << kiv.Stderr();
    exited = true;
    EXPECT_TRUE(notify.WaitFor("STOPPING=1", 1s));
}

// Connections that clients close, in order or by a reset, leave the service
// at once: after hundreds of them it holds no socket of them any more.
TEST_F(AdminService, ClosedConnectionsAreRemoved)
{
    Start();
    const auto held = [&] { return LinkConnectionCount(pid, linkPort); };
    const auto waitHeld = [&](int expected) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (held() != expected && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        return held();
    };
    const int idle = 0;
    ASSERT_EQ(held(), idle);
    {
        AdminClient first = Connect();
        ASSERT_TRUE(first.Status());
        EXPECT_EQ(held(), idle + 1);
    }
    EXPECT_EQ(waitHeld(idle), idle);

    constexpr int kConnections = 200;
    std::vector<AdminClient> clients;
    for (int i = 0; i < kConnections; ++i) {
        clients.push_back(Connect());
        ASSERT_TRUE(clients.back().Status()) << "connection " << i;
    }
    EXPECT_EQ(held(), idle + kConnections);
    for (int i = 0; i < kConnections; ++i) {
        if (i % 2 == 0)
            clients[static_cast<std::size_t>(i)].Close();
        else
            clients[static_cast<std::size_t>(i)].Reset();
    }
    EXPECT_EQ(waitHeld(idle), idle);

    // Some that leave in the middle of a request, some without a word, some
    // before the service has even taken them from the backlog. In batches
    // the backlog (5) holds, so that no connection attempt is turned away.
    for (int i = 0; i < kConnections; ++i) {
        AdminClient c = Connect();
        if (i % 2 == 0)
            c.Send(AdminMessage::BuildStatusRequest());
        c.Close();
        if (i % 4 == 3) {
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            while (OpenConnectionsTo(linkPort) != 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            ASSERT_EQ(OpenConnectionsTo(linkPort), 0) << "connection " << i;
        }
    }
    EXPECT_EQ(waitHeld(idle), idle);

    AdminClient last = Connect();
    EXPECT_TRUE(last.Status());
}

// Without its Link port the service runs on and says why once.
TEST_F(AdminService, BusyLinkPortLeavesTheServiceRunning)
{
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(linkPort);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(holder, 1), 0);

    Start();
    const std::string expected = "KIV: cannot listen on administration port " + std::to_string(linkPort) + ": ";
    const std::string err = kiv.Stderr();
    EXPECT_NE(err.find(expected), std::string::npos) << err;
    EXPECT_EQ(err.find(expected), err.rfind(expected)) << "said more than once: " << err;
    EXPECT_FALSE(kiv.WaitExit(pid, 0ms).has_value());
    ::close(holder);
}

} // namespace
