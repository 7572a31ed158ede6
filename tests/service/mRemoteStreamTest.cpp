/*
 * Tests the stream that joins one serial port to a TCP destination. A pseudo-terminal stands in
 * for the serial line and loopback listeners and connections stand in for the network. The fixture
 * builds, starts and deletes each stream on the loop thread, as its owner would, while the test
 * thread plays both far ends and polls GetState. Pattern supplies data with every byte value,
 * ReferenceCipher decodes the wire independently with libcrypto, and two /proc readers check that
 * deleting a stream leaves no pending connect and no extra descriptor. The tests cover the data
 * path, when to connect, the greeting, encryption, the listen port and ending.
 */
#include "mRemoteStream.h"

#include "FileVersion.h"
#include "LoopThread.h"
#include "LoopbackListener.h"
#include "PtyPair.h"
#include "mSerial.h"

#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <dirent.h>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Copies each char as a byte, including any embedded zero when the string was built with an
// explicit length.
Bytes ToBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

template <class Condition>
bool WaitUntil(Condition condition, double limit)
{
    // The condition is checked before the clock, so a condition that holds at the limit still
    // counts as met.
    const auto start = Clock::now();
    while (!condition()) {
        if (SecondsSince(start) > limit)
            return false;
        // Polls every 5 ms on the calling thread; nothing here runs the stream's loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Bytes of every value in an order that is no simple run.
Bytes Pattern(std::size_t n, std::uint32_t seed)
{
    Bytes bytes(n);
    for (auto& b : bytes) {
        // Unsigned arithmetic wraps modulo 2^32; the top byte is taken because the low bits of
        // such a step repeat after short periods.
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    return bytes;
}

// The destination's side of an encrypted stream, built on libcrypto alone:
// AES-128 CFB-128 with a zero starting vector, keyed with the MD5 digest of
// the address text given three times.
class ReferenceCipher {
public:
    ReferenceCipher(const std::string& address, bool encrypt) : context_(EVP_CIPHER_CTX_new())
    {
        unsigned char key[16] = {};
        unsigned int length = 0;
        EVP_MD_CTX* digest = EVP_MD_CTX_new();
        EVP_DigestInit_ex(digest, EVP_md5(), nullptr);
        for (int i = 0; i < 3; ++i)
            EVP_DigestUpdate(digest, address.data(), address.size());
        EVP_DigestFinal_ex(digest, key, &length);
        EVP_MD_CTX_free(digest);
        const unsigned char iv[16] = {};
        // The context keeps its place in the cipher stream, so each direction needs its own
        // object.
        EVP_CipherInit_ex(context_, EVP_aes_128_cfb128(), nullptr, key, iv, encrypt ? 1 : 0);
    }
    ~ReferenceCipher() { EVP_CIPHER_CTX_free(context_); }
    ReferenceCipher(const ReferenceCipher&) = delete;
    ReferenceCipher& operator=(const ReferenceCipher&) = delete;

    // Calls continue one stream, so blocks must be fed in the order they crossed the wire.
    Bytes Process(const Bytes& in)
    {
        // The spare 16 bytes are only headroom; CFB returns as many bytes as it takes, so the
        // resize gives back the input length.
        Bytes out(in.size() + 16);
        int n = 0;
        EVP_CipherUpdate(context_, out.data(), &n, in.data(), static_cast<int>(in.size()));
        out.resize(static_cast<std::size_t>(n));
        return out;
    }

private:
    EVP_CIPHER_CTX* context_;
};

// The directory handle opened here is itself counted, but it is counted on every call alike, so
// two counts still compare.
std::size_t OpenDescriptors()
{
    std::size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir))
            count += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return count;
}

// True while some socket of this network namespace is still sending its
// connection request to the port (state SYN_SENT in /proc/net/tcp).
bool ConnectPendingTo(std::uint16_t port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        // Only the first four columns are read: slot, local address, remote address and state.
        fields >> slot >> local >> remote >> state;
        const auto colon = remote.find(':');
        // The remote port is the hexadecimal part after the colon; only lines in state 02 count.
        if (colon != std::string::npos && std::stoul(remote.substr(colon + 1), nullptr, 16) == port &&
            state == "02")
            return true;
    }
    return false;
}

// Fields follow the constructor's arguments in order; each test sets port, and the flags are 0 or
// 1 integers.
struct Settings {
    std::string host = "127.0.0.1";
    std::int32_t port = 0;
    std::int32_t rxLen = 1024;
    // The block time-out in seconds, as the greeting test below relies on.
    double timeout = 0.1;
    std::string idText;
    // The wait in seconds before another connect after a failed one.
    double connect = 30.0;
    // The pause after each byte written to the serial side.
    double delay = 0.0;
    std::int32_t keepAlive = 0;
    std::int32_t encrypted = 0;
    std::int32_t autoConnect = 0;
    std::int32_t listenPort = 0;
};

class RemoteStreamTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(pty_.ok()) << pty_.Error(); }
    // Deletes the stream on the loop thread even after a failed assertion, before the serial
    // object and the pseudo-terminal it uses are destroyed.
    void TearDown() override { DeleteStream(); }

    // Builds the stream on the loop's thread, as its owner does.
    void MakeStream(const Settings& s)
    {
        // The lambda runs on the loop thread and its result is handed back to the test thread.
        stream_ = loop_.Call([&] {
            return std::make_unique<mRemoteStream>(loop_.Context(), &serial_, s.host, s.port, s.rxLen, s.timeout,
                                                   s.idText, s.connect, s.delay, s.keepAlive, s.encrypted,
                                                   s.autoConnect, s.listenPort);
        });
    }

    void StartStream(const Settings& s)
    {
        MakeStream(s);
        ASSERT_TRUE(loop_.Call([&] { return stream_->Start(); }));
        // Bytes written to the terminal before the port is in raw mode would be echoed.
        ASSERT_TRUE(WaitUntil([&] { return serial_.IsOpen(); }, 10.0));
    }

    void DeleteStream()
    {
        // The destructor must run where the stream's handlers run, so it cannot race them.
        if (stream_)
            loop_.Call([&] { stream_.reset(); });
    }

    bool WaitState(int state, double limit = 10.0)
    {
        return WaitUntil([&] { return stream_->GetState() == state; }, limit);
    }

    LoopThread loop_;
    PtyPair pty_;
    // The stream is given this object's address; it is not destroyed with the stream.
    mSerial serial_{"COM1", pty_.SlavePath()};
    std::unique_ptr<mRemoteStream> stream_;
};

// ---- data path --------------------------------------------------------------

TEST_F(RemoteStreamTest, CarriesEveryByteValueBothWays)
{
    LoopbackListener destination;
    Settings s;
    s.port = destination.Port();
    StartStream(s);

    Bytes up(256);
    // All 256 byte values, control characters included, which a pseudo-terminal still in cooked
    // mode would alter.
    for (int i = 0; i < 256; ++i)
        up[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(pty_.Send(up));
    // No autoConnect here, so the serial data is what brings the connection.
    auto connection = destination.Accept();
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->Read(up.size()), up);
    EXPECT_EQ(stream_->GetState(), mRemoteStream::kConnected);

    const Bytes down(up.rbegin(), up.rend());
    ASSERT_TRUE(connection->Write(down));
    EXPECT_EQ(pty_.Receive(down.size()), down);
}

TEST_F(RemoteStreamTest, CarriesAMegabyteEachWayAtOnce)
{
    LoopbackListener destination;
    Settings s;
    s.port = destination.Port();
    s.rxLen = 4096;
    s.autoConnect = 1;
    StartStream(s);
    auto connection = destination.Accept();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(WaitState(mRemoteStream::kConnected));

    const std::size_t size = 1024 * 1024;
    const Bytes up = Pattern(size, 1);
    const Bytes down = Pattern(size, 2);
    const std::chrono::seconds limit(60);
    // Reading and writing both directions at once keeps either side's buffers from filling while
    // the other waits; done one after the other, the test could hang.
    auto fromSerial = std::async(std::launch::async, [&] { return connection->Read(size, 60.0); });
    auto toSerial = std::async(std::launch::async, [&] { return pty_.Receive(size, limit); });
    auto serialSent = std::async(std::launch::async, [&] { return pty_.Send(up, limit); });
    EXPECT_TRUE(connection->Write(down, 60.0));
    EXPECT_TRUE(serialSent.get());
    const Bytes gotUp = fromSerial.get();
    const Bytes gotDown = toSerial.get();
    EXPECT_EQ(gotUp.size(), size);
    // A plain comparison with a message, so a failure does not print megabytes.
    EXPECT_TRUE(gotUp == up) << "serial to network changed the data";
    EXPECT_EQ(gotDown.size(), size);
    EXPECT_TRUE(gotDown == down) << "network to serial changed the data";
}

TEST_F(RemoteStreamTest, PacesSerialWritesByTheCharacterDelay)
{
    LoopbackListener destination;
    Settings s;
    s.port = destination.Port();
    s.delay = 0.02;
    s.autoConnect = 1;
    StartStream(s);
    auto connection = destination.Accept();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(WaitState(mRemoteStream::kConnected));

    const Bytes bytes = ToBytes("twenty-five paced bytes!!");
    ASSERT_EQ(bytes.size(), 25u);
    const auto start = Clock::now();
    ASSERT_TRUE(connection->Write(bytes));
    EXPECT_EQ(pty_.Receive(bytes.size()), bytes);
    // A pause follows every byte: the last one comes after 24 of them.
    EXPECT_GE(SecondsSince(start), 24 * 0.02 - 0.03);
}

// ---- when to connect --------------------------------------------------------

TEST_F(RemoteStreamTest, WaitsForSerialDataAndKeepsTheFirstByte)
{
    LoopbackListener destination;
    Settings s;
    s.port = destination.Port();
    StartStream(s);

    // For 1.2 s no connection request arrives while there is no serial data.
    EXPECT_FALSE(destination.HasPending(1.2)) << "connected without serial data";
    EXPECT_EQ(stream_->GetState(), mRemoteStream::kIdle);

    ASSERT_TRUE(pty_.Send({'A'}));
    auto connection = destination.Accept();
    ASSERT_TRUE(connection);
    // The byte that started the connect is sent on, not dropped.
    EXPECT_EQ(connection->Read(1), Bytes{'A'});
    EXPECT_EQ(stream_->GetState(), mRemoteStream::kConnected);
}

TEST_F(RemoteStreamTest, AutoConnectConnectsWithoutData)
{
    LoopbackListener destination;
    Settings s;
    s.port = destination.Port();
    s.autoConnect = 1;
    StartStream(s);
    EXPECT_TRUE(destination.Accept());
    EXPECT_TRUE(WaitState(mRemoteStream::kConnected));
}

TEST_F(RemoteStreamTest, RetriesAfterTheIntervalAndDiscardsDataMeanwhile)
{
    Settings s;
    s.port = LoopbackListener::FreePort(); // nothing listens: refused
    s.connect = 2.0;
    s.autoConnect = 1;
    MakeStream(s);
    // Holding the loop keeps the first attempt in the connecting state, so
    // the test knows when it was made.
    auto release = loop_.Block();
    // Started from the test thread while the loop is held, since Call would wait on the held loop.
    ASSERT_TRUE(stream_->Start());
    ASSERT_TRUE(WaitState(mRemoteStream::kConnecting));
    const auto attempted = Clock::now();
    // Releasing the loop lets the refused connect finish, which returns the stream to idle.
    release.set_value();
    ASSERT_TRUE(WaitState(mRemoteStream::kIdle));

    ASSERT_TRUE(pty_.Send({'X'})); // arrives while the interval runs
    // Listening on the port that refused before, with a backlog of 5, so the retry can succeed.
    LoopbackListener destination("127.0.0.1", 5, static_cast<std::uint16_t>(s.port));
    ASSERT_TRUE(destination.ok());
    auto connection = destination.Accept(15.0);
    ASSERT_TRUE(connection);
    const double waited = SecondsSince(attempted);
    // At least 1.5 s against a 2.0 s interval leaves slack for the gap between the attempt and the
    // clock reading taken after it.
    EXPECT_GE(waited, 1.5);
    EXPECT_LE(waited, 10.0);

    ASSERT_TRUE(pty_.Send({'Y'}));
    // Y is the first byte the destination sees, so X, which came during the interval, was dropped.
    EXPECT_EQ(connection->Read(1), Bytes{'Y'}) << "data of the retry interval was not discarded";
}

TEST_F(RemoteStreamTest, ReconnectsAtOnceAfterAConnectionEnds)
{
    LoopbackListener destination;
    Settings s;
    s.host = "localhost"; // looked up by name
    s.port = destination.Port();
    s.connect = 30.0;
    StartStream(s);

    ASSERT_TRUE(pty_.Send({'A'}));
    auto first = destination.Accept();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Read(1), Bytes{'A'});
    first->Close();
    // The destination closing its end returns the stream to idle.
    ASSERT_TRUE(WaitState(mRemoteStream::kIdle));

    const auto start = Clock::now();
    ASSERT_TRUE(pty_.Send({'B'}));
    auto second = destination.Accept(10.0);
    ASSERT_TRUE(second) << "the retry interval held back the next connection";
    // With a 30 s interval set, a fresh connection within 10 s shows an ended connection does not
    // start that interval.
    EXPECT_LT(SecondsSince(start), 10.0);
    EXPECT_EQ(second->Read(1), Bytes{'B'});
}

TEST_F(RemoteStreamTest, KeepAliveReopensTheIdlePort)
{
    struct Case {
        const char* name;
        std::int32_t keepAlive;
    };
    for (const Case& c : {Case{"keep-alive", 1}, Case{"no keep-alive", 0}}) {
        SCOPED_TRACE(c.name);
        Settings s;
        s.port = LoopbackListener::FreePort();
        s.keepAlive = c.keepAlive;
        StartStream(s);
        // A reopened port counts from zero again: write until the count
        // shows (a reopening may fall between the write and the look).
        const Bytes bytes = ToBytes("12345");
        bool counted = false;
        for (int i = 0; i < 20 && !counted; ++i) {
            // Written directly on the test thread with a 1 s limit; a reopening between the write
            // and the look resets the count, so it is retried up to 20 times.
            serial_.Write(bytes.data(), bytes.size(), 1.0);
            counted = serial_.GetStatus().sent() >= bytes.size();
        }
        ASSERT_TRUE(counted);
        if (c.keepAlive != 0) {
            // A reopened port shows a sent count of zero.
            EXPECT_TRUE(WaitUntil([&] { return serial_.GetStatus().sent() == 0; }, 5.0));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // three idle passes
            EXPECT_GE(serial_.GetStatus().sent(), bytes.size());
            EXPECT_EQ(serial_.GetStatus().open(), 1);
        }
        EXPECT_EQ(stream_->GetState(), mRemoteStream::kIdle);
        DeleteStream();
        EXPECT_FALSE(serial_.IsOpen()) << "the stream closes its port when it goes";
        // Drains up to 64 KiB already written, so the next case starts with an empty
        // pseudo-terminal.
        pty_.Receive(1 << 16, std::chrono::milliseconds(100)); // drop what was written
    }
}

// ---- greeting ---------------------------------------------------------------

TEST_F(RemoteStreamTest, GreetingsGoOutByteExactBeforeTheFirstBlock)
{
    const std::string version = GetOwnVersionText();
    // Type 1 sized so that the greeting is 20 bytes long.
    const std::string id1(20 - 2 - 1 - version.size(), 'I');
    struct Case {
        const char* name;
        std::string idText;
        std::string greeting;
    };
    const std::vector<Case> cases = {
        {"Type 1 (ENQ)", std::string("\x05?", 2) + id1 + "|%s", std::string("\x05\x12", 2) + id1 + "|" + version},
        {"Type 2 (STX)", "\x02#KIV#=ID42|%s\x03", "\x02#KIV#=ID42|" + version + "\x03"},
        {"Type 3 (1.X)", std::string("\x05?ID42"), std::string("\x05\x04ID42")},
        {"single ENQ", "\x05", "\x05"},
        {"no ID text", "", ""},
        {"only the first %s", "A%sB%s", "A" + version + "B%s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackListener destination;
        Settings s;
        s.port = destination.Port();
        s.idText = c.idText;
        s.autoConnect = 1;
        StartStream(s);
        auto connection = destination.Accept();
        ASSERT_TRUE(connection);
        ASSERT_TRUE(WaitState(mRemoteStream::kConnected));
        ASSERT_TRUE(pty_.Send(ToBytes("DATA")));
        // The greeting comes right before the first data block, in the same read.
        const Bytes expected = ToBytes(c.greeting + "DATA");
        EXPECT_EQ(connection->Read(expected.size()), expected);
        ASSERT_TRUE(pty_.Send(ToBytes("MORE")));
        // A second block arrives bare, so the greeting goes out once per connection.
        EXPECT_EQ(connection->Read(4), ToBytes("MORE")) << "the greeting went out twice";
        DeleteStream();
    }
    const Bytes type1 = ToBytes(cases[0].greeting);
    // 20 bytes in all, so the count byte 0x12 (18) covers everything after the first two.
    ASSERT_EQ(type1.size(), 20u);
    EXPECT_EQ(type1[0], 0x05);
    EXPECT_EQ(type1[1], 0x12);
}

TEST_F(RemoteStreamTest, GreetingWaitsForTheFirstDataBlock)
{
    LoopbackListener destination;
    Settings s;
    s.port = destination.Port();
    s.idText = "\x05?ID42";
    s.autoConnect = 1;
    StartStream(s);
    auto connection = destination.Accept();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(WaitState(mRemoteStream::kConnected));
    // Several passes read nothing (block time-out 0.1 s); the greeting waits.
    EXPECT_TRUE(connection->ReadFor(0.6).empty());
    ASSERT_TRUE(pty_.Send({'D'}));
    // Seven bytes: the six of the greeting, then D.
    EXPECT_EQ(connection->Read(7), ToBytes(std::string("\x05\x04ID42D")));
}

TEST_F(RemoteStreamTest, BlockSizeBelowTheGreetingStillSendsAll)
{
    LoopbackListener destination;
    Settings s;
    s.port = destination.Port();
    // A block size of 3 is below the 19-byte greeting; the greeting is still sent whole.
    s.rxLen = 3;
    s.idText = std::string("\x05?ID-OF-SOME-LENGTH", 19);
    StartStream(s);
    const Bytes data = ToBytes("0123456789");
    ASSERT_TRUE(pty_.Send(data));
    auto connection = destination.Accept();
    ASSERT_TRUE(connection);
    // 29 bytes: 19 of greeting, its count 0x11 being the 17 bytes of the ID, then 10 of data.
    const Bytes expected = ToBytes(std::string("\x05\x11ID-OF-SOME-LENGTH0123456789", 29));
    EXPECT_EQ(connection->Read(expected.size()), expected);
}

// ---- encryption -------------------------------------------------------------

TEST_F(RemoteStreamTest, EncryptsOutgoingConnectionsWithFreshKeysEachTime)
{
    LoopbackListener destination;
    Settings s;
    s.port = destination.Port();
    s.idText = "\x05?ID42";
    s.encrypted = 1;
    StartStream(s);
    const Bytes greeting = ToBytes(std::string("\x05\x04ID42"));

    // New cipher objects each round, starting from the zero vector, decode the second connection
    // only if the stream also starts its ciphers afresh.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first connection" : "second connection");
        const Bytes plain = Pattern(300, 10 + round);
        ASSERT_TRUE(pty_.Send(plain));
        auto connection = destination.Accept();
        ASSERT_TRUE(connection);
        // The key comes from the address the connection comes from.
        ReferenceCipher decrypt(connection->PeerAddress(), false);
        ReferenceCipher encrypt(connection->PeerAddress(), true);
        const Bytes wire = connection->Read(greeting.size() + plain.size());
        ASSERT_EQ(wire.size(), greeting.size() + plain.size());
        // The first six bytes, the greeting's length, are not encrypted.
        EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 6), greeting) << "the greeting is sent plain";
        const Bytes cipher(wire.begin() + 6, wire.end());
        EXPECT_NE(cipher, plain);
        EXPECT_EQ(decrypt.Process(cipher), plain);

        // The cipher streams run on across blocks.
        const Bytes more = ToBytes("and a second block");
        ASSERT_TRUE(pty_.Send(more));
        EXPECT_EQ(decrypt.Process(connection->Read(more.size())), more);

        const Bytes reply = Pattern(200, 20 + round);
        // Replies use the other direction's stream, which starts at its own beginning.
        ASSERT_TRUE(connection->Write(encrypt.Process(reply)));
        EXPECT_EQ(pty_.Receive(reply.size()), reply);

        connection->Close();
        // Idle again, so the next round's data opens a new connection.
        ASSERT_TRUE(WaitState(mRemoteStream::kIdle));
    }
}

TEST_F(RemoteStreamTest, EncryptsAcceptedConnectionsKeyedFromTheirLocalAddress)
{
    Settings s;
    s.port = LoopbackListener::FreePort();
    s.listenPort = LoopbackListener::FreePort();
    s.idText = "\x05?ID42";
    s.encrypted = 1;
    StartStream(s);

    // The stream's end of this connection has the local address 127.0.0.2.
    auto client = LoopbackConnection::Open("127.0.0.2", static_cast<std::uint16_t>(s.listenPort));
    ASSERT_TRUE(client);
    ASSERT_TRUE(WaitState(mRemoteStream::kConnected));
    ReferenceCipher encrypt("127.0.0.2", true);
    ReferenceCipher decrypt("127.0.0.2", false);

    const Bytes request = Pattern(100, 30);
    ASSERT_TRUE(client->Write(encrypt.Process(request)));
    EXPECT_EQ(pty_.Receive(request.size()), request);

    const Bytes answer = Pattern(150, 31);
    ASSERT_TRUE(pty_.Send(answer));
    // No greeting on an accepted connection: the first byte is data.
    EXPECT_EQ(decrypt.Process(client->Read(answer.size())), answer);
}

// ---- listen port ------------------------------------------------------------

TEST_F(RemoteStreamTest, ListenPortServesOneConnectionAtATime)
{
    Settings s;
    s.port = LoopbackListener::FreePort();
    s.listenPort = LoopbackListener::FreePort();
    s.idText = "\x05?ID42";
    StartStream(s);
    // The destination port has no listener; only the listen port is used here.
    const auto port = static_cast<std::uint16_t>(s.listenPort);

    auto a = LoopbackConnection::Open("127.0.0.1", port);
    ASSERT_TRUE(a);
    ASSERT_TRUE(WaitState(mRemoteStream::kConnected));
    // Its TCP connection completes in the backlog but is not yet accepted.
    auto b = LoopbackConnection::Open("127.0.0.1", port); // waits in the backlog
    ASSERT_TRUE(b);
    // B writes first, yet only A's bytes reach the serial side, and none of B's within 800 ms.
    ASSERT_TRUE(b->Write(ToBytes("from-b")));
    ASSERT_TRUE(a->Write(ToBytes("from-a")));
    EXPECT_EQ(pty_.Receive(6), ToBytes("from-a"));
    EXPECT_TRUE(pty_.Receive(6, std::chrono::milliseconds(800)).empty()) << "a busy stream served a second client";

    ASSERT_TRUE(pty_.Send(ToBytes("to-a")));
    EXPECT_EQ(a->Read(4), ToBytes("to-a")) << "an accepted connection gets no greeting";
    // B receives nothing while A is served.
    EXPECT_TRUE(b->ReadFor(0.3).empty());

    a->Close(); // the stream is idle again and takes the waiting client
    // The bytes B wrote while waiting are delivered once it is taken.
    EXPECT_EQ(pty_.Receive(6), ToBytes("from-b"));
    EXPECT_EQ(stream_->GetState(), mRemoteStream::kConnected);
    ASSERT_TRUE(pty_.Send(ToBytes("to-b")));
    EXPECT_EQ(b->Read(4), ToBytes("to-b"));
}

// ---- ending -----------------------------------------------------------------

TEST_F(RemoteStreamTest, DeletingWhileAConnectIsPendingLeavesNothingBehind)
{
    // A listener whose backlog is full drops further connection requests,
    // so a connect to it stays pending.
    LoopbackListener full("127.0.0.1", 0);
    auto filler = LoopbackConnection::Open("127.0.0.1", full.Port());
    ASSERT_TRUE(filler);
    // The loop makes its own descriptors with its first socket: count after.
    loop_.Call([&] { asio::ip::tcp::socket first(loop_.Context()); });
    // The baseline is taken only after the loop's own descriptors exist.
    const std::size_t descriptors = OpenDescriptors();

    Settings s;
    s.port = full.Port();
    s.autoConnect = 1;
    StartStream(s);
    ASSERT_TRUE(WaitState(mRemoteStream::kConnecting));
    // The connect is seen pending in the kernel and still pending 300 ms later, not only in the
    // stream's state.
    ASSERT_TRUE(WaitUntil([&] { return ConnectPendingTo(full.Port()); }, 5.0));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(stream_->GetState(), mRemoteStream::kConnecting) << "the connect did not stay pending";

    DeleteStream();
    loop_.Call([] {}); // late handlers of the closed socket run here
    loop_.Call([] {});
    // Deleting the stream must leave no connection request pending and no descriptor behind, and
    // must close the serial port.
    EXPECT_FALSE(ConnectPendingTo(full.Port()));
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_FALSE(serial_.IsOpen());
}

TEST_F(RemoteStreamTest, ClosesAConnectionThatTakesNothingForTenSeconds)
{
    // A small receive window that the destination never empties, and small
    // segments, so that the stream's side fills up after little data.
    LoopbackListener destination("127.0.0.1", 5, 0, 4096, 536);
    Settings s;
    s.port = destination.Port();
    s.autoConnect = 1;
    StartStream(s);
    auto connection = destination.Accept();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(WaitState(mRemoteStream::kConnected));

    std::atomic<bool> pumping{true};
    const auto start = Clock::now();
    std::thread pump([&] {
        const Bytes chunk = Pattern(4096, 40);
        // Each 4096-byte send may time out after 50 ms once the path is full; its result is
        // ignored and the loop keeps the serial side producing.
        while (pumping.load())
            pty_.Send(chunk, std::chrono::milliseconds(50));
    });
    const bool hungUp = connection->WaitHangUp(40.0);
    const double took = SecondsSince(start);
    // The pump is stopped and joined before the assertion, since an early return with a joinable
    // thread would end the program.
    pumping = false;
    pump.join();
    ASSERT_TRUE(hungUp);
    // The ten seconds count from when the connection stops taking data, after start; 9.5 leaves
    // room for timer spread.
    EXPECT_GE(took, 9.5);
    EXPECT_LE(took, 30.0);
}

} // namespace
