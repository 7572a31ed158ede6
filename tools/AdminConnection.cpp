/*
 * Keeps a nonblocking TCP socket to a service endpoint and bounds each operation by the same
 * limit, using poll to wait. The constructor resolves the endpoint and connects. Every failure
 * throws through Fail, which names the endpoint in the message. Send pushes one whole message.
 * Status sends a status request, then collects pieces from ReceiveSome until AdminMessage can
 * parse a reply. WaitClosed and WaitUpgradeAcknowledgement read and discard incoming data until
 * their condition is met, answering false on timeout.
 */
#include "AdminConnection.h"

#include "KivctlError.h"
#include "SocketAddress.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Returns the milliseconds left, truncated toward zero (1.9 ms gives 1) and clamped at 0. The
// clamp matters because poll treats a negative timeout as waiting forever.
int MillisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Formats a limit as seconds, with three decimals only when there is a fractional part. Adding
// 1000 pads the fraction to three digits: 1005 ms gives "1.005 s", 1500 ms gives "1.500 s" and
// 2000 ms gives "2 s".
std::string Seconds(std::chrono::milliseconds limit)
{
    const auto ms = limit.count();
    return std::to_string(ms / 1000) + (ms % 1000 ? "." + std::to_string(ms % 1000 + 1000).substr(1) : "") + " s";
}

} // namespace

AdminConnection::AdminConnection(const KivctlOptions::Endpoint& service, std::chrono::milliseconds limit)
    : service_(service), limit_(limit)
{
    const sockaddr_in address = SocketAddress::Resolve(service);
    // The socket is nonblocking so that connect can be bounded by poll instead of the system's own
    // connect timeout.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0)
        Fail("cannot connect to", std::strerror(errno));
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // EINPROGRESS means the connection is still being made; it has finished once the socket
        // becomes writable.
        if (errno != EINPROGRESS)
            Fail("cannot connect to", std::strerror(errno));
        pollfd p{fd_, POLLOUT, 0};
        const int ready = ::poll(&p, 1, MillisecondsLeft(Clock::now() + limit_));
        if (ready == 0)
            Fail("cannot connect to", "no answer within " + Seconds(limit_));
        // When poll fails, errno holds the error. Otherwise the outcome of the connect is read
        // from SO_ERROR.
        int error = 0;
        socklen_t size = sizeof error;
        if (ready < 0)
            error = errno;
        else if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            error = errno;
        if (error != 0)
            Fail("cannot connect to", std::strerror(error));
    }
}

AdminConnection::~AdminConnection()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void AdminConnection::Fail(const std::string& what, const std::string& why) const
{
    throw KivctlError::Failure(what + " " + service_.Text() + ": " + why);
}

void AdminConnection::Send(std::span<const std::uint8_t> message, const char* what)
{
    // Each call gets a fresh deadline. MSG_NOSIGNAL turns a closed peer into an EPIPE error
    // instead of a signal. A partial send fails the call rather than sending the rest. EAGAIN and
    // EINTR wait for writability, and only a poll timeout ends that wait.
    const auto deadline = Clock::now() + limit_;
    for (;;) {
        const ssize_t sent = ::send(fd_, message.data(), message.size(), MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(message.size()))
            return;
        if (sent >= 0)
            Fail(std::string("cannot send the ") + what + " to", "the message did not go out in one piece");
        if (errno != EAGAIN && errno != EINTR)
            Fail(std::string("cannot send the ") + what + " to", std::strerror(errno));
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, MillisecondsLeft(deadline)) == 0)
            Fail(std::string("cannot send the ") + what + " to", "the connection stalled for " + Seconds(limit_));
    }
}

// Each call makes a single recv of up to 4096 bytes. An empty result means the peer closed the
// connection. The caller supplies the deadline so that a reply arriving in several pieces shares
// one time budget. EINTR in poll and EAGAIN or EINTR from recv go round the loop again.
AdminConnection::Bytes AdminConnection::ReceiveSome(Clock::time_point deadline, const char* what)
{
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, MillisecondsLeft(deadline));
        if (ready == 0)
            Fail(std::string("no ") + what + " from", "nothing within " + Seconds(limit_));
        if (ready < 0 && errno != EINTR)
            Fail(std::string("no ") + what + " from", std::strerror(errno));
        Bytes buffer(4096);
        const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (n > 0) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        if (n == 0)
            return {};
        if (errno != EAGAIN && errno != EINTR)
            Fail(std::string("no ") + what + " from", std::strerror(errno));
    }
}

AdminMessage::StatusReply AdminConnection::Status()
{
    Send(AdminMessage::BuildStatusRequest(), "status request");
    const auto deadline = Clock::now() + limit_;
    Bytes reply;
    for (;;) {
        // `some` is never empty past the check below, so reply[0] exists. A false result from
        // ParseStatusReply means the reply is still incomplete, so the loop reads again.
        const Bytes some = ReceiveSome(deadline, "status reply");
        if (some.empty())
            Fail("no status reply from", "the service closed the connection");
        reply.insert(reply.end(), some.begin(), some.end());
        // A reply may come in several pieces; it is whole when its length
        // is that of a header and whole records.
        if (reply[0] != AdminMessage::kStatusReply)
            Fail("no status reply from", "the service sent a message of type " + std::to_string(reply[0]));
        AdminMessage::StatusReply parsed;
        if (AdminMessage::ParseStatusReply(reply, parsed))
            return parsed;
    }
}

// Answers true when the peer closes the connection or recv fails with a hard error, discarding any
// data read along the way. It answers false on timeout or a poll failure other than EINTR.
bool AdminConnection::WaitClosed()
{
    const auto deadline = Clock::now() + limit_;
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, MillisecondsLeft(deadline));
        if (ready == 0)
            return false;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        char buffer[2048];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return true;
    }
}

// Answers true as soon as a recv chunk begins with the kUpgrade type byte; other chunks are
// discarded. It answers false if the peer closes first or the deadline passes.
bool AdminConnection::WaitUpgradeAcknowledgement()
{
    const auto deadline = Clock::now() + limit_;
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, MillisecondsLeft(deadline));
        if (ready == 0)
            return false;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        std::uint8_t buffer[2048];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return false;
        // The acknowledgement may arrive joined with other bytes; its type
        // byte first is what counts.
        if (n > 0 && buffer[0] == AdminMessage::kUpgrade)
            return true;
    }
}
