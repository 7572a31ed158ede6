#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>
#include <system_error>

class AsyncSocket;

// A listening TCP socket driven by readiness notifications: while it waits,
// a connection arriving in the backlog calls OnAccept(error), in which the
// derived class may Accept it into an AsyncSocket.
//
// Each OnAccept ends the wait. The listener waits again after the
// notification only if the notification called Accept; a notification that
// leaves the connection pending (the owner is busy) stops the waiting, so the
// connection stays in the backlog and nothing spins, until ResumeAccept.
// PauseAccept stops waiting at any time.
//
// Threads and lifetime as for AsyncSocket: one thread, the loop's; the
// object may be destroyed at any time, also inside OnAccept.
class AsyncListener {
public:
    explicit AsyncListener(asio::io_context& loop);
    virtual ~AsyncListener();

    AsyncListener(const AsyncListener&) = delete;
    AsyncListener& operator=(const AsyncListener&) = delete;

    // Listens on port on all local IPv4 addresses (SO_REUSEADDR) with the
    // given backlog and starts waiting for connections.
    bool Listen(std::uint16_t port, int backlog, std::error_code& ec);

    // Takes a pending connection into `into` (closed first if open) without
    // blocking; no connection waiting gives ec == asio::error::would_block.
    // The accepted socket waits for received data at once.
    bool Accept(AsyncSocket& into, std::error_code& ec);

    // Waits for the next connection again (nothing when already waiting).
    void ResumeAccept();
    // Stops waiting; arriving connections stay in the backlog.
    void PauseAccept();
    // True while the listener waits for connections.
    bool IsWaiting() const { return waiting_; }

    asio::ip::tcp::endpoint GetLocalEndpoint(std::error_code& ec) const;
    void Close();
    bool IsOpen() const;

protected:
    virtual void OnAccept(const std::error_code& ec);

private:
    void Wait();

    asio::ip::tcp::acceptor acceptor_;
    std::shared_ptr<AsyncListener*> life_; // weak copies in handlers
    std::uint64_t wait_ = 0;               // number of the current wait
    bool waiting_ = false;
    bool paused_ = false;
    bool accepted_ = false; // Accept was called since the last notification began
};
