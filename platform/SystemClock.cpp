/*
 * Reads the monotonic and the real-time clock, each with one clock_gettime call per function.
 */
#include "SystemClock.h"

#include <ctime>

std::uint32_t ReadTickCount()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Unsigned arithmetic: the product and the cut to 32 bits wrap by design.
    const std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u
                             + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    // Example: after 50 days ms is 4,320,000,000, and the cut leaves 4,320,000,000 − 4,294,967,296
    // = 25,032,704.
    return static_cast<std::uint32_t>(ms);
}

LocalClockReading ReadLocalClock()
{
    LocalClockReading reading;
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0)
        return reading;
    std::tm local{};
    const std::time_t seconds = now.tv_sec;
    if (::localtime_r(&seconds, &local) == nullptr)
        return reading;
    reading.year = local.tm_year + 1900;
    reading.month = local.tm_mon + 1;
    reading.day = local.tm_mday;
    reading.hour = local.tm_hour;
    reading.minute = local.tm_min;
    reading.second = local.tm_sec;
    // tv_nsec stays below 1,000,000,000, so the division gives 0..999.
    reading.millisecond = static_cast<int>(now.tv_nsec / 1000000);
    return reading;
}
