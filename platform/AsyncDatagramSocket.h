#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <system_error>

// A UDP socket driven by readiness notifications, the datagram twin of
// AsyncSocket: when created with receive notifications, the socket waits on
// the loop for a datagram (async_wait) and then calls OnReceive, in which
// the derived class takes one datagram with ReceiveFrom. After each
// OnReceive it waits again; a datagram left unread brings the next
// notification at once.
//
// Threads and lifetime: create, use and destroy the object on the loop's
// thread (or while the loop is not running). The object may be destroyed at
// any time, also inside its own notification: pending handlers hold only a
// weak token and return without touching the object once it is gone. No
// call throws.
class AsyncDatagramSocket {
public:
    explicit AsyncDatagramSocket(asio::io_context& loop);
    virtual ~AsyncDatagramSocket();

    AsyncDatagramSocket(const AsyncDatagramSocket&) = delete;
    AsyncDatagramSocket& operator=(const AsyncDatagramSocket&) = delete;

    // Opens a UDP/IPv4 socket in non-blocking mode, bound to port on every
    // local address (port 0: a free port chosen by the system). With
    // notifyReceive, OnReceive follows whenever a datagram is waiting.
    bool Create(std::uint16_t port, bool notifyReceive, std::error_code& ec);

    // Takes one datagram without blocking: up to n bytes of it are copied to
    // buffer and its whole length is returned, so a result above n means the
    // datagram was longer than the buffer and has been cut. Nothing waiting
    // gives 0 with ec == asio::error::would_block.
    std::size_t ReceiveFrom(void* buffer, std::size_t n, asio::ip::udp::endpoint& sender, std::error_code& ec);

    // Sends one datagram without blocking; the count sent, or 0 with ec set.
    std::size_t SendTo(const void* bytes, std::size_t n, const asio::ip::udp::endpoint& peer, std::error_code& ec);

    asio::ip::udp::endpoint GetLocalEndpoint(std::error_code& ec) const;

    // Closes the socket; no notification follows. Create may be called again.
    void Close();
    bool IsOpen() const;

    asio::io_context& Loop() const { return loop_; }

protected:
    virtual void OnReceive(const std::error_code& ec);

    // A token that expires when this object is destroyed, for handlers of
    // the derived class's own waits (timers, name lookups).
    std::weak_ptr<void> LifeToken() const { return life_; }

private:
    void WaitRead();

    asio::io_context& loop_;
    asio::ip::udp::socket socket_;
    // Handlers hold weak copies; the pointee is cleared by the destructor.
    std::shared_ptr<AsyncDatagramSocket*> life_;
    std::uint64_t readWait_ = 0; // number of the current read wait
    bool reading_ = false;       // a read wait is pending
    bool notify_ = false;        // OnReceive was asked for
};
