/*
 * Tests an asynchronous socket and listener that run on a loop thread, while the test thread
 * watches their notifications. RecordingSocket and RecordingListener override the notification
 * hooks and record what happened, under a mutex or in atomics, so the test thread can read it. The
 * fixture's Connect and Destroy create and reset sockets inside loop_.Call, which keeps their
 * construction and destruction on the loop thread. Each test polls with WaitUntil until an
 * expected event shows up, then checks the record under its lock.
 */
#include "AsyncListener.h"
#include "AsyncSocket.h"

#include "LoopThread.h"
#include "LoopbackListener.h"

#include <asio/error.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Polls the condition every 5 ms until it holds or limit seconds have passed. The condition is
// always checked at least once, even with a limit of 0. The default of 10.0 allows roughly 2000
// checks.
template <class Condition>
bool WaitUntil(Condition condition, double limit = 10.0)
{
    // Converting through duration<double> lets limit be a fraction of a second, such as 0.5.
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit));
    while (!condition()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Records its notifications; the test reads the record from its own thread.
class RecordingSocket : public AsyncSocket {
public:
    using AsyncSocket::AsyncSocket;

    std::mutex lock;
    std::vector<std::string> events;
    Bytes received;
    std::error_code lastError;
    std::function<void()> onClose; // runs inside OnClose

    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> hold(lock);
        return events;
    }
    bool Saw(const std::string& event)
    {
        const auto all = Events();
        return std::find(all.begin(), all.end(), event) != all.end();
    }

protected:
    void OnConnect(const std::error_code& ec) override { Note(ec ? "connect failed" : "connected", ec); }
    void OnReceive(const std::error_code& ec) override
    {
        // Each notification reads at most 256 bytes, so larger arrivals need further
        // notifications. n is appended even when it is zero. lastError takes the notification's
        // ec, not the Receive result in rec.
        std::uint8_t chunk[256];
        std::error_code rec;
        const std::size_t n = Receive(chunk, sizeof chunk, rec);
        std::lock_guard<std::mutex> hold(lock);
        received.insert(received.end(), chunk, chunk + n);
        events.push_back(rec == asio::error::would_block ? "receive would block" : "receive");
        lastError = ec;
    }
    void OnSend(const std::error_code& ec) override { Note("send", ec); }
    void OnClose(const std::error_code& ec) override
    {
        Note(ec ? "failed" : "closed", ec);
        // A copy: the hook may destroy this object, and with it onClose.
        const std::function<void()> hook = onClose;
        if (hook)
            hook();
    }

private:
    // Every event except a receive goes through here, so the event list and lastError change
    // together under the lock.
    void Note(const std::string& event, const std::error_code& ec)
    {
        std::lock_guard<std::mutex> hold(lock);
        events.push_back(event);
        lastError = ec;
    }
};

class RecordingListener : public AsyncListener {
public:
    RecordingListener(asio::io_context& loop) : AsyncListener(loop), loop_(loop) {}

    std::atomic<int> offered{0};
    std::atomic<bool> take{false};
    std::vector<std::unique_ptr<RecordingSocket>> accepted; // loop thread only

protected:
    // Every offer is counted, including errors and declined ones. Returning without Accept leaves
    // the connection pending, and the listener test expects no repeat offer until ResumeAccept.
    void OnAccept(const std::error_code& ec) override
    {
        ++offered;
        if (ec || !take.load())
            return; // leave it in the backlog
        auto socket = std::make_unique<RecordingSocket>(loop_);
        std::error_code result;
        // A socket whose Accept fails is dropped at the end of this scope, still on the loop
        // thread.
        if (Accept(*socket, result))
            accepted.push_back(std::move(socket));
    }

private:
    asio::io_context& loop_;
};

asio::ip::tcp::endpoint Loopback(std::uint16_t port)
{
    return {asio::ip::make_address_v4("127.0.0.1"), port};
}

class AsyncSocketTest : public ::testing::Test {
protected:
    // Creates a socket on the loop and starts a connect to port.
    std::unique_ptr<RecordingSocket> Connect(std::uint16_t port, bool& started, std::error_code& ec)
    {
        // Because of short-circuiting, Connect is not attempted if Create fails, and ec then holds
        // Create's error. The socket is returned even when started is false, so the caller must
        // still Destroy it.
        return loop_.Call([&] {
            auto socket = std::make_unique<RecordingSocket>(loop_.Context());
            started = socket->Create(ec) && socket->Connect(Loopback(port), ec);
            return socket;
        });
    }
    void Destroy(std::unique_ptr<RecordingSocket>& socket)
    {
        // Resetting on the loop thread keeps the destructor from running while a notification is
        // in progress.
        loop_.Call([&] { socket.reset(); });
    }

    LoopThread loop_;
};

TEST_F(AsyncSocketTest, ConnectsReceivesAndHearsThePeerClose)
{
    LoopbackListener peer;
    bool started = false;
    std::error_code ec;
    auto socket = Connect(peer.Port(), started, ec);
    ASSERT_TRUE(started) << ec.message();
    auto connection = peer.Accept();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(WaitUntil([&] { return socket->Saw("connected"); }));

    ASSERT_TRUE(connection->Write({'a', 'b', 'c'}));
    ASSERT_TRUE(WaitUntil([&] { return socket->Saw("receive"); }));
    connection->Close();
    ASSERT_TRUE(WaitUntil([&] { return socket->Saw("closed"); }));
    {
        std::lock_guard<std::mutex> hold(socket->lock);
        EXPECT_EQ(socket->received, (Bytes{'a', 'b', 'c'}));
        // A clean close from the peer reaches OnClose with no error, so the socket records
        // "closed" rather than "failed".
        EXPECT_FALSE(socket->lastError);
    }
    // Nothing follows the end of the stream.
    const std::size_t seen = socket->Events().size();
    // This waits 200 ms so that any late notification after the close would show up in the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(socket->Events().size(), seen);

    // Nothing waiting is told apart from the end of the stream.
    LoopbackListener other;
    auto quiet = Connect(other.Port(), started, ec);
    auto otherEnd = other.Accept();
    ASSERT_TRUE(otherEnd);
    ASSERT_TRUE(WaitUntil([&] { return quiet->Saw("connected"); }));
    // Receive is called directly on the loop thread while no data is pending. It yields 0 bytes
    // with would_block, unlike the end of the stream, which produced "closed".
    const auto [n, error] = loop_.Call([&] {
        std::uint8_t byte = 0;
        std::error_code rec;
        const std::size_t got = quiet->Receive(&byte, 1, rec);
        return std::make_pair(got, rec);
    });
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(error, asio::error::would_block);
    Destroy(socket);
    Destroy(quiet);
}

TEST_F(AsyncSocketTest, ARefusedConnectIsReported)
{
    bool started = false;
    std::error_code ec;
    auto socket = Connect(LoopbackListener::FreePort(), started, ec);
    // If the connect fails at once, the error from starting it is checked instead. Either way, the
    // test expects a refused connection.
    if (started) {
        ASSERT_TRUE(WaitUntil([&] { return socket->Saw("connect failed"); }));
        std::lock_guard<std::mutex> hold(socket->lock);
        ec = socket->lastError;
    }
    EXPECT_EQ(ec, asio::error::connection_refused);
    Destroy(socket);
}

TEST_F(AsyncSocketTest, ASendThatWouldBlockIsFollowedByOnSend)
{
    LoopbackListener peer("127.0.0.1", 5, 0, 4096, 536);
    bool started = false;
    std::error_code ec;
    auto socket = Connect(peer.Port(), started, ec);
    ASSERT_TRUE(started);
    auto connection = peer.Accept();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(WaitUntil([&] { return socket->Saw("connected"); }));

    // Fill everything between the two ends.
    const Bytes chunk(16384, 0x5A);
    const std::size_t total = loop_.Call([&] {
        std::size_t sent = 0;
        std::error_code sendError;
        // This sends up to 10000 chunks of 16 KiB and stops at the first error. The loop is
        // expected to end on would_block once both ends' buffers are full.
        for (int i = 0; i < 10000; ++i) {
            sent += socket->Send(chunk.data(), chunk.size(), sendError);
            if (sendError)
                break;
        }
        EXPECT_EQ(sendError, asio::error::would_block);
        return sent;
    });
    EXPECT_FALSE(socket->Saw("send"));
    // Reading every byte sent frees buffer space, which is what should bring the OnSend
    // notification.
    EXPECT_EQ(connection->Read(total).size(), total);
    EXPECT_TRUE(WaitUntil([&] { return socket->Saw("send"); }));
    Destroy(socket);
}

TEST_F(AsyncSocketTest, MayBeDestroyedInsideItsOwnNotification)
{
    LoopbackListener peer;
    bool started = false;
    std::error_code ec;
    auto socket = Connect(peer.Port(), started, ec);
    ASSERT_TRUE(started);
    std::atomic<bool> gone{false};
    // The hook is installed on the loop thread because OnClose reads onClose there.
    loop_.Call([&] {
        socket->onClose = [&] {
            socket.reset(); // the owner lets go while the notification runs
            gone = true;
        };
    });
    auto connection = peer.Accept();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->Write({'x'}));
    connection->Close();
    EXPECT_TRUE(WaitUntil([&] { return gone.load(); }));
    // This empty call returns only after the loop has finished the notification, so the hook is
    // done before socket and gone go out of scope.
    loop_.Call([] {});
}

TEST_F(AsyncSocketTest, ListenerLeavesConnectionsWaitingUntilResumed)
{
    // The listener is created on the loop thread, like the sockets, and is reset there at the end
    // of the test.
    auto listener = loop_.Call([&] { return std::make_unique<RecordingListener>(loop_.Context()); });
    const std::uint16_t port = LoopbackListener::FreePort();
    ASSERT_TRUE(loop_.Call([&] {
        std::error_code ec;
        return listener->Listen(port, 5, ec);
    }));

    // Offered once and left pending: no further offers, no spinning.
    auto first = LoopbackConnection::Open("127.0.0.2", port);
    ASSERT_TRUE(first);
    ASSERT_TRUE(WaitUntil([&] { return listener->offered.load() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // After 300 ms there is still one offer, so a declined connection is not offered again in a
    // loop.
    EXPECT_EQ(listener->offered.load(), 1);
    EXPECT_FALSE(loop_.Call([&] { return listener->IsWaiting(); }));

    // Resumed: the waiting connection is taken.
    listener->take = true;
    loop_.Call([&] { listener->ResumeAccept(); });
    // accepted is read through loop_.Call because only the loop thread touches it.
    ASSERT_TRUE(WaitUntil([&] { return loop_.Call([&] { return listener->accepted.size(); }) == 1; }));
    const std::string local = loop_.Call([&] {
        std::error_code ec;
        return listener->accepted[0]->GetLocalEndpoint(ec).address().to_string();
    });
    EXPECT_EQ(local, "127.0.0.2");
    ASSERT_TRUE(first->Write({'h', 'i'}));
    ASSERT_TRUE(WaitUntil([&] { return loop_.Call([&] { return listener->accepted[0]->Saw("receive"); }); }));

    // Paused: arrivals wait in the backlog without an offer.
    loop_.Call([&] { listener->PauseAccept(); });
    const int offers = listener->offered.load();
    auto second = LoopbackConnection::Open("127.0.0.1", port);
    ASSERT_TRUE(second);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // While paused, the new arrival brings no offer, so the count stays the same.
    EXPECT_EQ(listener->offered.load(), offers);
    loop_.Call([&] { listener->ResumeAccept(); });
    EXPECT_TRUE(WaitUntil([&] { return loop_.Call([&] { return listener->accepted.size(); }) == 2; }));

    // Resetting the listener also destroys the accepted sockets it owns, all on the loop thread.
    loop_.Call([&] { listener.reset(); });
}

} // namespace
