// The data path through the real KIV program: pseudo-terminals pinned as
// COM ports, loopback TCP servers and clients as destinations.
#include "AdminClient.h"
#include "AdminMessage.h"
#include "KivInstance.h"
#include "NotifySocket.h"
#include "PtyPair.h"
#include "TcpPeer.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <termios.h>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes ToBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

Bytes Pattern(std::size_t n, unsigned seed)
{
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
    return out;
}

// The destination settings text of a port: host 127.0.0.1 and the given
// fields, the others at their usual values.
struct Destination {
    explicit Destination(std::uint16_t p) : port(p) {}
    Destination& Id(std::string text) { idText = std::move(text); return *this; }
    Destination& Connect(double seconds) { connect = seconds; return *this; }
    Destination& Delay(double seconds) { delay = seconds; return *this; }
    Destination& Encrypted() { encrypted = true; return *this; }
    Destination& AutoConnect() { autoConnect = true; return *this; }
    Destination& KeepAlive() { keepAlive = true; return *this; }

    std::uint16_t port = 0;
    std::string idText; // escaped as in KIV.ini
    double connect = 30.0;
    double delay = 0.0;
    bool keepAlive = false;
    bool encrypted = false;
    bool autoConnect = false;

    std::string Text() const
    {
        char numbers[64];
        std::snprintf(numbers, sizeof numbers, "%.2f,%.6f", connect, delay);
        const auto onOff = [](bool b) { return b ? std::string("ON") : std::string("OFF"); };
        return "127.0.0.1," + std::to_string(port) + ",2048,0.050000," + idText + "," + numbers + "," +
               onOff(keepAlive) + "," + onOff(encrypted) + "," + onOff(autoConnect);
    }
};

// A KIV copy whose COM1 is a pseudo-terminal, pinned through a link in the
// program folder so that the test can unplug and plug it.
class DataPath : public ::testing::Test {
protected:
    void Start(const Destination& destination, int listenBase = 0)
    {
        ASSERT_TRUE(pty.ok()) << pty.Error();
        link = kiv.Folder() + "/com1";
        fs::create_symlink(pty.SlavePath(), link);
        linkPort = UnusedTcpPort();
        kiv.WriteIni("[KIV]\nServiceName=" + UniqueServiceName("KIVData") +
                     "\n[Link]\nPORT=" + std::to_string(linkPort) + "\n[UDP]\nPORT=" + std::to_string(UnusedTcpPort()) +
                     "\n[Listen]\nListenBase=" + std::to_string(listenBase) +
                     "\n[Devices]\nCOM1=" + link +
                     "\n[Serial Port]\nCOM1=9600,8,N,1,0,0,0,0\n[Remote Stream]\nCOM1=" + destination.Text() + "\n");
        pid = kiv.Start({"-process"}, {{"NOTIFY_SOCKET", notify.Path()}});
        ASSERT_TRUE(notify.WaitFor("READY=1")) << kiv.Stderr();
        ASSERT_TRUE(WaitPortOpened()) << "the service did not open COM1";
    }

    void TearDown() override
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            EXPECT_EQ(kiv.WaitExit(pid), 0) << kiv.Stderr();
        }
    }

    // The service has opened the port when the terminal is switched to raw.
    bool WaitPortOpened(std::chrono::milliseconds limit = 20s) const
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            termios tio{};
            if (::tcgetattr(pty.Slave(), &tio) == 0 && !(tio.c_lflag & ICANON))
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // COM1's record from a status reply of the administration port.
    std::optional<mKIVPortRecord> Com1Status()
    {
        if (!admin.IsOpen())
            admin = AdminClient::Connect(linkPort);
        const auto reply = admin.Status();
        AdminMessage::StatusReply parsed;
        if (!reply || !AdminMessage::ParseStatusReply(*reply, parsed) || parsed.ports.empty())
            return std::nullopt;
        return parsed.ports[0];
    }

    PtyPair pty;
    KivInstance kiv;
    NotifySocket notify{kiv.Folder()};
    std::string link;
    std::uint16_t linkPort = 0;
    AdminClient admin;
    pid_t pid = -1;
};

TEST_F(DataPath, CarriesBytesBothWaysUnchanged)
{
    TcpDestination destination;
    Start(Destination(destination.Port()));

    const Bytes up = Pattern(64 * 1024, 1);
    ASSERT_TRUE(pty.Send(up));
    TcpPeer peer = destination.Accept(20s);
    ASSERT_TRUE(peer.IsOpen());
    EXPECT_EQ(peer.Receive(up.size(), 30s), up);

    const Bytes down = Pattern(64 * 1024, 2);
    ASSERT_TRUE(peer.Send(down));
    EXPECT_EQ(pty.Receive(down.size(), 30s), down);
}

TEST_F(DataPath, ConnectsWhenDataArrives)
{
    TcpDestination destination;
    Start(Destination(destination.Port()));
    // No serial data: no connection.
    EXPECT_FALSE(destination.Accept(2500ms).IsOpen());
    ASSERT_TRUE(pty.Send(ToBytes("first")));
    TcpPeer peer = destination.Accept(20s);
    ASSERT_TRUE(peer.IsOpen());
    // The byte that triggered the connection is not lost.
    EXPECT_EQ(peer.Receive(5), ToBytes("first"));
}

TEST_F(DataPath, AutoConnectConnectsWithoutData)
{
    TcpDestination destination;
    Start(Destination(destination.Port()).AutoConnect());
    TcpPeer peer = destination.Accept(20s);
    ASSERT_TRUE(peer.IsOpen());
    ASSERT_TRUE(pty.Send(ToBytes("hello")));
    EXPECT_EQ(peer.Receive(5), ToBytes("hello"));
}

TEST_F(DataPath, RetryIntervalHoldsAttemptsAndDiscardsData)
{
    const std::uint16_t port = UnusedTcpPort();
    Start(Destination(port).Connect(4.0));
    // The first attempt is refused...
    ASSERT_TRUE(pty.Send(ToBytes("A")));
    std::this_thread::sleep_for(1500ms); // let the refused attempt happen
    // ...and until the interval has passed, data is thrown away.
    TcpDestination destination(port);
    ASSERT_TRUE(pty.Send(ToBytes("B")));
    const auto opened = std::chrono::steady_clock::now();

    TcpPeer peer;
    while (!peer.IsOpen() && std::chrono::steady_clock::now() - opened < 20s) {
        ASSERT_TRUE(pty.Send(ToBytes("C")));
        peer = destination.Accept(300ms);
    }
    ASSERT_TRUE(peer.IsOpen());
    // The second attempt waited for the interval: well over a second.
    EXPECT_GT(std::chrono::steady_clock::now() - opened, 1500ms);
    const Bytes got = peer.ReceiveSome(2s);
    ASSERT_FALSE(got.empty());
    for (const std::uint8_t b : got)
        EXPECT_EQ(b, 'C') << "data sent during the retry interval was not discarded";
}

TEST_F(DataPath, ReconnectsAtOnceAfterAConnectionEnds)
{
    TcpDestination destination;
    Start(Destination(destination.Port()).Connect(60.0));
    ASSERT_TRUE(pty.Send(ToBytes("one")));
    TcpPeer first = destination.Accept(20s);
    ASSERT_EQ(first.Receive(3), ToBytes("one"));
    first.Close();

    // The 60 s retry interval does not hold back the next connection.
    TcpPeer second;
    const auto start = std::chrono::steady_clock::now();
    while (!second.IsOpen() && std::chrono::steady_clock::now() - start < 20s) {
        pty.Send(ToBytes("x"));
        second = destination.Accept(500ms);
    }
    EXPECT_TRUE(second.IsOpen());
}

struct GreetingCase {
    const char* name;
    const char* idText; // as stored in KIV.ini
    Bytes expected;     // on the wire, before the data
};

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST_F(DataPath, GreetingsOfTheThreeLinkTypesAreByteExact)
{
    // The service's version as its note gives it.
    const std::string version = "1.0.0.0";
    ASSERT_EQ(std::string(KIV_PROJECT_VERSION_TEXT), version);
    const GreetingCase cases[] = {
        {"Type 1", "\\05xPRINTER1|E|1|%s",
         Concat({{0x05, static_cast<std::uint8_t>(std::string("PRINTER1|E|1|" + version).size())},
                 ToBytes("PRINTER1|E|1|" + version)})},
        {"Type 2", "\\02#KIV#=PRINTER1|1|%s\\03", Concat({{0x02}, ToBytes("#KIV#=PRINTER1|1|" + version), {0x03}})},
        {"Type 3", "\\05xPRINTER1", Concat({{0x05, 8}, ToBytes("PRINTER1")})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPair& port = pty;
        TcpDestination destination;
        KivInstance kiv2;
        NotifySocket notify2(kiv2.Folder());
        const std::string pin = kiv2.Folder() + "/com1";
        fs::create_symlink(port.SlavePath(), pin);
        kiv2.WriteIni("[KIV]\nServiceName=" + UniqueServiceName("KIVGreet") + "\n[Devices]\nCOM1=" + pin +
                      "\n[Serial Port]\nCOM1=9600\n[Remote Stream]\nCOM1=" +
                      Destination(destination.Port()).Id(c.idText).Text() + "\n");
        const pid_t p = kiv2.Start({"-process"}, {{"NOTIFY_SOCKET", notify2.Path()}});
        ASSERT_TRUE(notify2.WaitFor("READY=1"));
        ASSERT_TRUE(WaitPortOpened());
        ASSERT_TRUE(port.Send(ToBytes("DATA")));
        TcpPeer peer = destination.Accept(20s);
        ASSERT_TRUE(peer.IsOpen());
        const Bytes expected = Concat({c.expected, ToBytes("DATA")});
        EXPECT_EQ(peer.Receive(expected.size()), expected);
        ::kill(p, SIGTERM);
        EXPECT_EQ(kiv2.WaitExit(p), 0);
        // The next copy must see the terminal in its default state again.
        termios tio{};
        ::tcgetattr(port.Slave(), &tio);
        tio.c_lflag |= ICANON;
        ::tcsetattr(port.Slave(), TCSANOW, &tio);
    }
}

// AES-128 in CFB mode with 128-bit feedback and a zero starting vector,
// from libcrypto: an implementation independent of the service's own.
class ReferenceCipher {
public:
    ReferenceCipher(const std::string& address, bool encrypt) : ctx_(EVP_CIPHER_CTX_new())
    {
        const std::string fed = address + address + address;
        unsigned char key[EVP_MAX_MD_SIZE];
        unsigned int keyLength = 0;
        EVP_Digest(fed.data(), fed.size(), key, &keyLength, EVP_md5(), nullptr);
        const unsigned char iv[16] = {};
        EVP_CipherInit_ex(ctx_, EVP_aes_128_cfb128(), nullptr, key, iv, encrypt ? 1 : 0);
    }
    ~ReferenceCipher() { EVP_CIPHER_CTX_free(ctx_); }
    Bytes Process(const Bytes& in)
    {
        Bytes out(in.size() + 16);
        int n = 0;
        EVP_CipherUpdate(ctx_, out.data(), &n, in.data(), static_cast<int>(in.size()));
        out.resize(static_cast<std::size_t>(n));
        return out;
    }

private:
    EVP_CIPHER_CTX* ctx_;
};

TEST_F(DataPath, EncryptedStreamsMatchAnIndependentCipher)
{
    TcpDestination destination;
    Start(Destination(destination.Port()).Id("\\02ID\\03").Encrypted());
    const Bytes up = Pattern(5000, 3);
    ASSERT_TRUE(pty.Send(up));
    TcpPeer peer = destination.Accept(20s);
    ASSERT_TRUE(peer.IsOpen());
    // The key comes from the service's own address on this connection,
    // which is the address the destination sees it connect from.
    const std::string serviceAddress = "127.0.0.1";
    ReferenceCipher decrypt(serviceAddress, false);
    const Bytes greeting{0x02, 'I', 'D', 0x03};
    const Bytes wire = peer.Receive(greeting.size() + up.size(), 30s);
    ASSERT_EQ(wire.size(), greeting.size() + up.size());
    // The greeting goes out plain, the data encrypted.
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 4), greeting);
    const Bytes cipherText(wire.begin() + 4, wire.end());
    EXPECT_NE(cipherText, up);
    EXPECT_EQ(decrypt.Process(cipherText), up);

    ReferenceCipher encrypt(serviceAddress, true);
    const Bytes down = Pattern(3000, 4);
    // Sent in pieces: the stream cipher does not care how data is cut.
    ASSERT_TRUE(peer.Send(encrypt.Process(Bytes(down.begin(), down.begin() + 1000))));
    ASSERT_TRUE(peer.Send(encrypt.Process(Bytes(down.begin() + 1000, down.end()))));
    EXPECT_EQ(pty.Receive(down.size(), 30s), down);
}

TEST_F(DataPath, ListenModeServesOneConnectionAtATime)
{
    const std::uint16_t port = UnusedTcpPort();
    Start(Destination(UnusedTcpPort()), port - 1); // COM1 listens on ListenBase + 1
    TcpPeer first = TcpPeer::Connect(port);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!first.IsOpen() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        first = TcpPeer::Connect(port);
    }
    ASSERT_TRUE(first.IsOpen());
    ASSERT_TRUE(first.Send(ToBytes("to device")));
    EXPECT_EQ(pty.Receive(9), ToBytes("to device"));
    ASSERT_TRUE(pty.Send(ToBytes("from device")));
    EXPECT_EQ(first.Receive(11), ToBytes("from device"));

    // A second client gets in the backlog but is not served while busy.
    TcpPeer second = TcpPeer::Connect(port);
    ASSERT_TRUE(second.IsOpen());
    ASSERT_TRUE(second.Send(ToBytes("waiting")));
    EXPECT_TRUE(pty.Receive(1, 1500ms).empty());
    ASSERT_TRUE(pty.Send(ToBytes("only first")));
    EXPECT_EQ(first.Receive(10), ToBytes("only first"));
    EXPECT_TRUE(second.ReceiveSome(500ms).empty());

    // Once the first goes, the waiting one is taken on.
    first.Close();
    EXPECT_EQ(pty.Receive(7, 20s), ToBytes("waiting"));
    ASSERT_TRUE(pty.Send(ToBytes("now you")));
    EXPECT_EQ(second.Receive(7), ToBytes("now you"));
}

TEST_F(DataPath, DelayPacesBytesToThePort)
{
    TcpDestination destination;
    Start(Destination(destination.Port()).Delay(0.05).AutoConnect());
    TcpPeer peer = destination.Accept(20s);
    ASSERT_TRUE(peer.IsOpen());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(peer.Send(ToBytes("0123456789")));
    EXPECT_EQ(pty.Receive(10, 20s), ToBytes("0123456789"));
    // Ten bytes at 50 ms each: at least 450 ms from first to last.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 450ms);
}

TEST_F(DataPath, KeepAliveReopensTheIdlePort)
{
    // Serial data that cannot reach its (refusing) destination is dropped;
    // with keep-alive the idle port is then closed and opened again on every
    // pass, which starts its counters afresh.
    Start(Destination(UnusedTcpPort()).Connect(60.0).KeepAlive());
    ASSERT_TRUE(pty.Send(ToBytes("12345")));
    bool counted = false, reopened = false;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!reopened && std::chrono::steady_clock::now() < deadline) {
        const auto com1 = Com1Status();
        ASSERT_TRUE(com1.has_value());
        counted = counted || com1->serialStatus().received() == 5;
        reopened = counted && com1->serialStatus().received() == 0 && com1->serialStatus().open() == 1;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(counted);
    EXPECT_TRUE(reopened);
}

TEST_F(DataPath, WithoutKeepAliveTheIdlePortStaysOpen)
{
    Start(Destination(UnusedTcpPort()).Connect(60.0));
    ASSERT_TRUE(pty.Send(ToBytes("12345")));
    std::optional<mKIVPortRecord> com1;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        com1 = Com1Status();
        if (com1 && com1->serialStatus().received() == 5)
            break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(com1 && com1->serialStatus().received() == 5);
    // Several idle passes later the counter still holds.
    std::this_thread::sleep_for(2s);
    com1 = Com1Status();
    ASSERT_TRUE(com1.has_value());
    EXPECT_EQ(com1->serialStatus().received(), 5u);
}

TEST_F(DataPath, UnpluggedPortDropsItsConnectionAndComesBack)
{
    TcpDestination destination;
    Start(Destination(destination.Port()));
    ASSERT_TRUE(pty.Send(ToBytes("before")));
    TcpPeer peer = destination.Accept(20s);
    ASSERT_EQ(peer.Receive(6), ToBytes("before"));

    fs::remove(link); // the pinned device goes away
    EXPECT_TRUE(peer.WaitClosed(5s)) << "the connection outlived its port";

    // Reset the terminal so that the next open shows.
    termios tio{};
    ::tcgetattr(pty.Slave(), &tio);
    tio.c_lflag |= ICANON;
    ::tcsetattr(pty.Slave(), TCSANOW, &tio);
    fs::create_symlink(pty.SlavePath(), link); // and comes back
    ASSERT_TRUE(WaitPortOpened());
    ASSERT_TRUE(pty.Send(ToBytes("after")));
    TcpPeer again = destination.Accept(20s);
    ASSERT_TRUE(again.IsOpen());
    EXPECT_EQ(again.Receive(5), ToBytes("after"));
}

} // namespace
