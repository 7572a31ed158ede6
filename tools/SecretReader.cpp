/*
 * Reads a secret line into the caller's string, either from a file or from /dev/tty with echo off.
 * Read wipes the string first. Both paths share ReadLine, which reads byte by byte into
 * preallocated storage. On a read error the partial secret is wiped before the KivctlError is
 * thrown.
 */
#include "SecretReader.h"

#include "KivctlError.h"
#include "UpgradeRequest.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Reads fd to its end or its first line end into out, byte by byte into
// the string's own storage so that no other buffer holds the secret.
bool ReadLine(int fd, std::string& out)
{
    // This reserve sets the length limit. The check below stops one byte short of capacity, so
    // with a capacity of 2048 at most 2046 bytes fit before the line end. A longer line fails with
    // EMSGSIZE.
    out.reserve(2048);
    for (;;) {
        // Growing the string would leave a copy of the secret in freed memory.
        if (out.size() + 1 >= out.capacity()) {
            errno = EMSGSIZE;
            return false;
        }
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0 || c == '\n')
            break;
        out.push_back(c);
        c = 0;
    }
    // Dropping a trailing carriage return makes files with CRLF line ends give the same secret.
    if (!out.empty() && out.back() == '\r')
        out.pop_back();
    return true;
}

} // namespace

void SecretReader::Read(const std::optional<std::string>& file, const std::string& prompt, std::string& secret)
{
    UpgradeRequest::Wipe(secret);
    if (file)
        FromFile(*file, secret);
    else
        FromTerminal(prompt, secret);
}

void SecretReader::FromFile(const std::string& path, std::string& secret)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw KivctlError::Failure("cannot read " + path + ": " + std::strerror(errno));
    const bool ok = ReadLine(fd, secret);
    // errno is saved before close, which may change it.
    const int error = errno;
    ::close(fd);
    if (!ok) {
        UpgradeRequest::Wipe(secret);
        throw KivctlError::Failure("cannot read " + path + ": " + std::strerror(error));
    }
}

void SecretReader::FromTerminal(const std::string& prompt, std::string& secret)
{
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        throw KivctlError::Failure("cannot ask for the " + prompt + " on /dev/tty: " + std::strerror(errno) +
                                   " (give it in a file instead)");
    termios saved{};
    const bool isTerminal = ::tcgetattr(fd, &saved) == 0;
    if (isTerminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // ECHONL still echoes the newline, so later output starts on a fresh line. TCSAFLUSH drops
        // any input typed ahead.
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    const std::string ask = "Enter the " + prompt + ": ";
    [[maybe_unused]] const ssize_t shown = ::write(fd, ask.data(), ask.size());
    const bool ok = ReadLine(fd, secret);
    const int error = errno;
    if (isTerminal)
        ::tcsetattr(fd, TCSAFLUSH, &saved);
    ::close(fd);
    if (!ok) {
        UpgradeRequest::Wipe(secret);
        throw KivctlError::Failure("cannot read the " + prompt + " from /dev/tty: " + std::strerror(error));
    }
}
