#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <system_error>

class AsyncListener;

// A TCP socket driven by readiness notifications, in the manner of a
// message-driven asynchronous socket: the socket waits on the loop for
// readiness (async_wait) and then calls a virtual notification, in which the
// derived class does a non-blocking receive or send itself.
//
//   OnConnect(error)  a connect started by Connect has ended (error 0: connected)
//   OnReceive(error)  bytes are waiting; call Receive
//   OnSend(error)     the socket can take data again after a Send that would
//                     block or was taken only in part
//   OnClose(error)    the peer has closed the connection (error 0) or it has
//                     failed; nothing more will be received
//
// Notifications run only from the loop (never from inside one of the calls
// below) and only on the thread that runs it. After OnConnect with success
// and after an Accept, the socket waits for received data; after each
// OnReceive it waits again, so OnReceive must receive (or close). After
// OnClose it stops waiting. Close stops every notification at once.
//
// Threads and lifetime: create, use and destroy the object on the loop's
// thread (or while the loop is not running). The object may be destroyed at
// any time, also while waits are pending and also inside one of its own
// notifications: pending handlers hold only a weak token and return without
// touching the object once it is gone, and the socket is closed at once (a
// pending connect leaves no socket behind). No call throws.
class AsyncSocket {
public:
    explicit AsyncSocket(asio::io_context& loop);
    virtual ~AsyncSocket();

    AsyncSocket(const AsyncSocket&) = delete;
    AsyncSocket& operator=(const AsyncSocket&) = delete;

    // Opens a TCP/IPv4 socket in non-blocking mode, not yet connected.
    bool Create(std::error_code& ec);

    // Starts a non-blocking connect. True when the connect is under way (or
    // done): OnConnect follows. False when it failed at once (ec says why).
    bool Connect(const asio::ip::tcp::endpoint& peer, std::error_code& ec);

    // Receives up to n (> 0) bytes without blocking. Returns the count; 0
    // with ec clear means the peer has closed; nothing waiting gives 0 with
    // ec == asio::error::would_block.
    std::size_t Receive(void* buffer, std::size_t n, std::error_code& ec);

    // Sends up to n bytes without blocking and returns how many the network
    // took. Nothing taken gives 0 with ec == asio::error::would_block. When
    // not all bytes were taken, OnSend follows once the socket can take more.
    std::size_t Send(const void* bytes, std::size_t n, std::error_code& ec);

    asio::ip::tcp::endpoint GetLocalEndpoint(std::error_code& ec) const;
    asio::ip::tcp::endpoint GetPeerEndpoint(std::error_code& ec) const;

    // Closes the socket; no notification follows. Create may be called again.
    void Close();
    // Closes at once, dropping data the network has not delivered: the peer
    // sees a reset rather than an orderly end.
    void Abort();
    bool IsOpen() const;

    asio::io_context& Loop() const { return loop_; }

protected:
    virtual void OnConnect(const std::error_code& ec);
    virtual void OnReceive(const std::error_code& ec);
    virtual void OnSend(const std::error_code& ec);
    virtual void OnClose(const std::error_code& ec);

    // A token that expires when this object is destroyed, for handlers of
    // the derived class's own waits (timers).
    std::weak_ptr<void> LifeToken() const { return life_; }

private:
    friend class AsyncListener;

    // A connection has been accepted into socket_: set it up and wait for data.
    bool Adopt(std::error_code& ec);
    void WaitRead();
    void WaitWrite();
    void ReadReady(const std::error_code& ec);
    void WriteReady(const std::error_code& ec);

    asio::io_context& loop_;
    asio::ip::tcp::socket socket_;
    // Handlers hold weak copies; the pointee is cleared by the destructor.
    std::shared_ptr<AsyncSocket*> life_;
    std::uint64_t readWait_ = 0;  // number of the current read wait
    std::uint64_t writeWait_ = 0; // number of the current write wait
    bool reading_ = false;        // a read wait is pending
    bool writing_ = false;        // a write wait is pending
    bool connecting_ = false;     // the pending write wait ends a connect
};
