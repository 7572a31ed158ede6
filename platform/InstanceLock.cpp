/*
 * Holds one open descriptor with an exclusive flock; closing it in the destructor or on
 * move-assignment releases the lock, and a moved-from object holds -1 and releases nothing.
 */
#include "InstanceLock.h"

#include "KernelObjectName.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

InstanceLock::~InstanceLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

std::string InstanceLock::LockFolder()
{
    // access checks with the real user ID; the first writable folder wins.
    if (::access("/run/lock", W_OK) == 0)
        return "/run/lock";
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime && ::access(runtime, W_OK) == 0)
        return runtime;
    return "/tmp";
}

std::error_code InstanceLock::Claim(std::string_view name)
{
    // Claiming while held succeeds without reopening.
    if (fd_ >= 0)
        return {};
    const std::string path = LockFolder() + "/" + EncodeKernelObjectName(name) + ".kiv.lock";
    // O_NOFOLLOW makes open fail when the lock path is a symbolic link; the file is never removed,
    // only unlocked.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return {errno, std::generic_category()};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // EWOULDBLOCK is reported as EAGAIN so callers can match resource_unavailable_try_again.
        const int err = errno == EWOULDBLOCK ? EAGAIN : errno;
        ::close(fd);
        return {err, std::generic_category()};
    }
    fd_ = fd;
    return {};
}
