#pragma once

#include <cstdint>

// The platform's clock sources, each read once per call.

// Local calendar time, broken down, milliseconds included.
struct LocalClockReading {
    int year = 0;        // e.g. 2024
    int month = 0;       // 1 .. 12
    int day = 0;         // 1 .. 31
    int hour = 0;        // 0 .. 23
    int minute = 0;      // 0 .. 59
    int second = 0;      // 0 .. 60 (a leap second may show as 60)
    int millisecond = 0; // 0 .. 999
};

// Milliseconds since system start (CLOCK_MONOTONIC), cut to 32 bits: the
// count wraps to 0 after about 49.7 days.
std::uint32_t ReadTickCount();

// Local time from CLOCK_REALTIME, broken down with localtime_r. A failed read
// gives the all-zero reading.
LocalClockReading ReadLocalClock();
