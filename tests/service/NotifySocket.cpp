/*
 * Binds a Unix datagram socket named notify.sock inside the given folder, so a program under test
 * can send its notifications there, and stores each datagram it receives as one string. WaitFor
 * reads datagrams until one of the stored messages holds the wanted line or the time runs out.
 * Seen splits each message at its newlines and compares whole lines, so messages that came earlier
 * keep matching until Clear empties the list. The destructor closes the socket and removes its
 * file.
 */
#include "NotifySocket.h"

#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

NotifySocket::NotifySocket(const std::string& folder) : path_(folder + "/notify.sock")
{
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path also needs room for the terminating NUL, hence the >= comparison. A path of exactly
    // sizeof sun_path characters is therefore refused.
    if (fd_ < 0 || path_.size() >= sizeof addr.sun_path)
        throw std::runtime_error("cannot make a notification socket");
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("cannot bind the notification socket");
}

NotifySocket::~NotifySocket()
{
    if (fd_ >= 0)
        ::close(fd_);
    ::unlink(path_.c_str());
}

bool NotifySocket::Seen(const std::string& line) const
{
    for (const auto& message : received_) {
        std::size_t start = 0;
        // Each message is split at its newlines: "READY=1\nSTATUS=x" is compared as "READY=1" and
        // then "STATUS=x". A trailing newline leaves one more, empty piece.
        while (start <= message.size()) {
            const std::size_t end = message.find('\n', start);
            if (message.substr(start, end == std::string::npos ? std::string::npos : end - start) == line)
                return true;
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    return false;
}

bool NotifySocket::WaitFor(const std::string& line, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!Seen(line)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd pfd{fd_, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the top of the loop, which checks Seen and
        // the deadline again.
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
            continue;
        // Each datagram is read whole, but anything longer than 4096 bytes is cut off at that
        // length.
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n > 0)
            received_.emplace_back(buffer, static_cast<std::size_t>(n));
    }
    return true;
}
