#pragma once

#include "mTime.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

class mAesStream;
class mRLSocket;
class mRSSocket;
class mSerial;

// Carries one serial port's bytes to one network destination and the
// destination's bytes back to the port.
//
// serial -> network: the stream's worker thread opens and reads the port,
// decides when to connect (on waiting serial data, or at once with
// autoConnect, at most once per `connect` seconds), and hands blocks of up
// to rxLen bytes (a block ends after `timeout` seconds of line silence) to
// the loop, the first block of an outgoing connection preceded by the
// greeting made from idText. network -> serial: the connection socket writes
// what it receives to the port on the loop's thread.
//
// Threads: construction, destruction, every socket and every notification
// belong to the thread that runs `loop`. The worker never touches a socket:
// it resolves the host itself and posts the connect, and posts each block,
// tagged with the connection it was read for, so that a block of a
// connection that has meanwhile ended is dropped, never sent on the next
// one. State, greeting flag, last attempt, the encryptor, the connection's
// identity and the count of unsent bytes are shared under one lock per
// stream. The worker stops reading the port while more than kSendBacklog
// bytes of its connection wait to be sent (back-pressure); a connection that
// takes none of them for 10 s is closed (mRSSocket::kStallLimit).
//
// Lifetime: the owner constructs on the loop's thread, calls Start, and
// destroys on the loop's thread; the destructor stops and joins the worker,
// closes the serial port and closes every socket at once (a pending connect
// leaves no socket; its late handler finds nothing to touch). Handlers that
// the worker posted hold only a weak token of the stream.
class mRemoteStream {
public:
    static constexpr int kIdle = 0;
    static constexpr int kConnected = 1;
    static constexpr int kConnecting = 2;

    // Unsent bytes of a connection above which the worker waits before it
    // reads more serial data.
    static constexpr std::size_t kSendBacklog = 16 * 1024;
    static constexpr int kListenBacklog = 5;

    // serial is not owned and must outlive the stream. listenPort 0: no
    // listener; else the stream also accepts connections on that port.
    mRemoteStream(asio::io_context& loop, mSerial* serial, std::string host, std::int32_t port,
                  std::int32_t rxLen, double timeout, std::string idText, double connect, double delay,
                  std::int32_t keepAlive, std::int32_t encrypted, std::int32_t autoConnect,
                  std::int32_t listenPort);
    ~mRemoteStream();

    mRemoteStream(const mRemoteStream&) = delete;
    mRemoteStream& operator=(const mRemoteStream&) = delete;

    // Starts the worker thread; false when the thread cannot be created
    // (Start may then be tried again later).
    bool Start();

    // kIdle, kConnected or kConnecting; safe from any thread.
    int GetState() const;

    // Notifications of the sockets, on the loop's thread.
    void OnConnected(const std::error_code& ec);
    void OnSocketClosed();
    void OnDataSent(std::size_t n);
    void AcceptConnection(const std::error_code& ec);

private:
    // Worker thread.
    void Run();
    void IdlePass();
    void ConnectedPass(const std::string& greeting, std::vector<std::uint8_t>& buffer);
    void StartConnect(std::uint64_t connection);

    // Loop thread.
    void ConnectOnLoop(std::uint64_t connection, bool resolved, const asio::ip::tcp::endpoint& peer);
    void SendOnLoop(std::uint64_t connection, std::vector<std::uint8_t> bytes);
    void Reset();
    void Stop();
    void RetireSocket();
    // Fresh ciphers keyed from the current connection's local address.
    bool MakeCiphers(std::unique_ptr<mAesStream>& encryptor, std::unique_ptr<mAesStream>& decryptor) const;

    asio::io_context& loop_;
    mSerial* serial_;
    const std::string host_;
    const std::int32_t port_;
    const std::int32_t rxLen_;
    const double timeout_;
    const std::string idText_;
    const double connect_;
    const double delay_;
    const std::int32_t keepAlive_;
    const std::int32_t encrypted_;
    const std::int32_t autoConnect_;
    const std::int32_t listenPort_;

    // Shared between the worker and the loop, under lock_.
    mutable std::mutex lock_;
    std::condition_variable wake_; // stop, a connection's end, or room to send
    bool running_ = true;
    std::int32_t greetingSent_ = 0;
    std::atomic<int> state_{kIdle}; // written under lock_, read anywhere
    mTime lastAttempt_;              // zero: never
    std::uint64_t connection_ = 0;   // changes with every connection socket
    std::size_t unsent_ = 0;         // bytes handed to the loop, not yet sent
    std::unique_ptr<mAesStream> encryptor_;

    // Loop thread only.
    std::unique_ptr<mAesStream> decryptor_;
    std::unique_ptr<mRSSocket> socket_;
    std::unique_ptr<mRLSocket> listener_;
    std::vector<std::unique_ptr<mRSSocket>> retired_; // closed, freed after the running notification
    bool reapPosted_ = false;
    std::shared_ptr<char> life_; // posted handlers hold weak copies

    const std::weak_ptr<char> token_; // copied by the worker into its posts
    std::thread worker_;
};
