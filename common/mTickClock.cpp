#include "mTickClock.h"

#include <utility>

mTickClock::mTickClock(Source source, std::mutex& lock)
    : source_(std::move(source)), lock_(lock)
{
}

mTime mTickClock::Now()
{
    std::uint32_t ms = 0;
    std::uint32_t n = 0;
    std::uint32_t wraps = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        ms = source_();
        if (ms != lastTick_) {
            sequence_ = 0;
            if (ms < lastTick_)
                ++wraps_;
        }
        lastTick_ = ms;
        n = sequence_++;
        wraps = wraps_;
    }

    // 2^32 ms = 4 294 967 s + 296 ms per wrap. Unsigned throughout; the
    // whole seconds are taken as an unsigned 32-bit number.
    std::uint64_t sec = ms / 1000u + static_cast<std::uint64_t>(wraps) * 4294967u;
    std::uint64_t rem = ms % 1000u + static_cast<std::uint64_t>(wraps) * 296u;
    sec += rem / 1000u;
    rem %= 1000u;

    // The sequence number goes into the nanoseconds; should it ever reach a
    // whole millisecond's worth, the carry keeps the value normalised.
    const std::uint64_t ns = rem * 1000000u + n;
    const std::uint32_t wholeSeconds = static_cast<std::uint32_t>(sec + ns / 1000000000u);
    mTime result;
    result.Set(0, static_cast<double>(wholeSeconds));
    result.nanosecond = static_cast<std::int32_t>(ns % 1000000000u);
    return result;
}
