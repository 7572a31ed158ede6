/*
 * Implements the stop request as a POSIX named semaphore. Create opens it and drains old posts;
 * Set and Signal post to it; IsSet takes one post and latches it in seen_. The destructor unlinks
 * the name, after which Signal from another process finds nothing and returns false.
 */
#include "StopEvent.h"

#include "KernelObjectName.h"

#include <cerrno>
#include <fcntl.h>

std::string StopEvent::SemaphoreName(std::string_view serviceName)
{
    std::string full(serviceName);
    full += "Stop";
    return "/" + EncodeKernelObjectName(full);
}

StopEvent::~StopEvent()
{
    if (sem_ != SEM_FAILED) {
        ::sem_close(sem_);
        ::sem_unlink(name_.c_str());
    }
}

std::error_code StopEvent::Create(std::string_view serviceName)
{
    if (sem_ != SEM_FAILED)
        return std::make_error_code(std::errc::device_or_resource_busy);
    name_ = SemaphoreName(serviceName);
    // O_CREAT without O_EXCL takes over a semaphore left by a crashed instance, and the initial
    // count 0 means no request.
    sem_t* sem = ::sem_open(name_.c_str(), O_CREAT, 0600, 0);
    if (sem == SEM_FAILED)
        return {errno, std::generic_category()};
    // The caller holds the instance lock, so a count found here was left by
    // an instance that crashed or by a "-stop" made while none ran.
    while (::sem_trywait(sem) == 0) {
    }
    sem_ = sem;
    seen_.store(false);
    return {};
}

bool StopEvent::IsSet()
{
    // sem_trywait consumes the post, so without this latch a second call would see no request and
    // return false.
    if (seen_.load())
        return true;
    if (sem_ != SEM_FAILED && ::sem_trywait(sem_) == 0)
        seen_.store(true);
    return seen_.load();
}

void StopEvent::Set()
{
    if (sem_ != SEM_FAILED)
        ::sem_post(sem_);
}

bool StopEvent::Signal(std::string_view serviceName)
{
    const std::string name = SemaphoreName(serviceName);
    // Flags 0 never create the semaphore, so a missing name means no instance has created it.
    sem_t* sem = ::sem_open(name.c_str(), 0);
    if (sem == SEM_FAILED)
        return false;
    const bool posted = ::sem_post(sem) == 0;
    ::sem_close(sem);
    return posted;
}
