#pragma once

#include <string>
#include <string_view>
#include <system_error>

// At most one running instance per service name: an exclusive, non-blocking
// flock on a lock file named after the service. The kernel releases it when
// the process ends, so a crash never blocks the next start.
class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;

    // Claims the lock for name. Fails with errc::resource_unavailable_try_again
    // when another process holds it.
    std::error_code Claim(std::string_view name);

    bool IsHeld() const { return fd_ >= 0; }

    // The folder of the lock files: /run/lock, else $XDG_RUNTIME_DIR, else
    // /tmp, the first that is writable.
    static std::string LockFolder();

private:
    int fd_ = -1;
};
