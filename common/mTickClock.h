#pragma once

#include "mTime.h"

#include <cstdint>
#include <functional>
#include <mutex>

// Turns a 32-bit millisecond tick count into uptime values that keep growing
// across the count's wraps and are unique per call: readings within one tick
// add 0, 1, 2 ... nanoseconds. The process's own clock (mTime::TickNow) is
// one instance over the platform tick count; tests build their own over a
// fake source.
//
// Every reading takes the lock given at construction; the source is called
// with the lock held, so it sees no concurrent calls from this clock.
class mTickClock {
public:
    using Source = std::function<std::uint32_t()>;

    mTickClock(Source source, std::mutex& lock);

    mTickClock(const mTickClock&) = delete;
    mTickClock& operator=(const mTickClock&) = delete;

    mTime Now();

private:
    Source source_;
    std::mutex& lock_;
    std::uint32_t lastTick_ = 0; // the last reading of the source
    std::uint32_t sequence_ = 0; // calls that have returned lastTick_
    std::uint32_t wraps_ = 0;    // times the source has wrapped
};
