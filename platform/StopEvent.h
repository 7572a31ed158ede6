#pragma once

#include <semaphore.h>

#include <atomic>
#include <string>
#include <string_view>
#include <system_error>

// A stop request that any process can make: a POSIX named semaphore named
// after the service with "Stop" appended. The running instance creates it
// not signalled; "-stop" and "-uninstall" on another command line post it,
// and so does the running instance itself on SIGTERM or SIGINT. Once seen,
// a request stays seen, as a manual-reset event would.
class StopEvent {
public:
    StopEvent() = default;
    ~StopEvent();
    StopEvent(const StopEvent&) = delete;
    StopEvent& operator=(const StopEvent&) = delete;

    // Creates (or takes over a stale copy of) the event of serviceName and
    // clears any request left in it by an instance that did not end cleanly.
    std::error_code Create(std::string_view serviceName);

    // True once a request has been made. Safe to call from any thread.
    bool IsSet();

    // Makes a request on the event this object created.
    void Set();

    // Makes a request on the event of serviceName from any process. False
    // when no instance has created that event.
    static bool Signal(std::string_view serviceName);

    static std::string SemaphoreName(std::string_view serviceName);

private:
    sem_t* sem_ = SEM_FAILED;
    std::string name_;
    std::atomic<bool> seen_{false};
};
