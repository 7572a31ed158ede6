/*
 * Keeps instants in the normal form of day, second and nanosecond. Every arithmetic operator
 * builds its result through Set, and the comparisons rely on that form, ordering by day, then
 * second, then nanosecond. One process-wide ClockState, built on first use, serialises both clocks
 * under one lock. LocalNow reads the local calendar clock, and TickNow hands off to the tick
 * clock. DateToDayNumber and DayNumberToDate convert between Gregorian dates and Julian day
 * numbers, counting years from March.
 */
#include "mTime.h"

#include "SystemClock.h"
#include "mTickClock.h"

#include <cmath>
#include <limits>
#include <mutex>

namespace {

constexpr double kSecondsPerDay = 86400.0;
constexpr std::int64_t kNanosecondsPerSecond = 1000000000;

// The clocks' shared state, one set for the process. The tick clock takes
// the same lock as the calendar clock.
struct ClockState {
    std::mutex lock;
    mTime lastLocal;                 // the last raw calendar reading
    std::uint32_t localSequence = 0; // calls that have returned lastLocal
    // Declared after lock so that the mutex is constructed before the tick clock stores a
    // reference to it.
    mTickClock tick{ReadTickCount, lock};
};

ClockState& Clocks()
{
    // The function-local static is built on the first call, and the language makes that
    // initialisation thread-safe.
    static ClockState state;
    return state;
}

} // namespace

mTime& mTime::Set(int dayNumber, double seconds)
{
    constexpr std::int64_t kFirstDay = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t kLastDay = std::numeric_limits<std::int32_t>::max();
    if (std::isnan(seconds))
        seconds = 0.0;

    // Example: Set(5, -1.5) gives k = -1, so the day is 4 and s = 86398.5, which becomes second
    // 86398 and nanosecond 500 000 000.
    const double k = std::floor(seconds / kSecondsPerDay);
    const double wholeDays = static_cast<double>(dayNumber) + k;
    std::int64_t d = 0;
    double s = 0.0;
    if (wholeDays > static_cast<double>(kLastDay)) {
        // This is one day past the range, so the clamp below turns it into the last instant.
        d = kLastDay + 1;
    } else if (wholeDays < static_cast<double>(kFirstDay)) {
        d = kFirstDay - 1;
    } else {
        d = static_cast<std::int64_t>(wholeDays);
        s = seconds - k * kSecondsPerDay;
        // Rounding of the division may leave s a hair outside [0, 86400).
        if (s < 0.0) {
            s += kSecondsPerDay;
            --d;
        }
        if (s >= kSecondsPerDay) {
            s -= kSecondsPerDay;
            ++d;
        }
        if (s < 0.0)
            s = 0.0;
    }

    std::int64_t sec = static_cast<std::int64_t>(s);
    // Adding 0.5 before truncating rounds the non-negative fraction to the nearest nanosecond.
    std::int64_t ns = static_cast<std::int64_t>((s - static_cast<double>(sec)) * 1e9 + 0.5);
    // Rounding to the nearest nanosecond may reach the next second.
    if (ns >= kNanosecondsPerSecond) {
        ns -= kNanosecondsPerSecond;
        // Example: s = 86399.9999999999 rounds to 10^9 ns, so the value becomes second 0 of the
        // next day.
        if (++sec == 86400) {
            sec = 0;
            ++d;
        }
    }

    // Beyond the day number's range the value is held at its last or first instant.
    if (d > kLastDay) {
        d = kLastDay;
        sec = 86399;
        ns = kNanosecondsPerSecond - 1;
    } else if (d < kFirstDay) {
        d = kFirstDay;
        sec = 0;
        ns = 0;
    }
    day = static_cast<std::int32_t>(d);
    second = static_cast<std::int32_t>(sec);
    nanosecond = static_cast<std::int32_t>(ns);
    return *this;
}

double mTime::SecondsOfDay() const
{
    return second + nanosecond / 1e9;
}

mTime mTime::operator+(double seconds) const
{
    mTime result;
    result.Set(day, SecondsOfDay() + seconds);
    return result;
}

mTime mTime::operator-(double seconds) const
{
    return *this + -seconds;
}

mTime& mTime::operator+=(double seconds)
{
    return *this = *this + seconds;
}

mTime& mTime::operator-=(double seconds)
{
    return *this = *this - seconds;
}

mTime operator+(double seconds, const mTime& time)
{
    return time + seconds;
}

double mTime::Diff(const mTime& other) const
{
    // In double, so that far-apart day numbers cannot overflow.
    return (static_cast<double>(day) - static_cast<double>(other.day)) * kSecondsPerDay
           + SecondsOfDay() - other.SecondsOfDay();
}

bool mTime::operator==(const mTime& other) const
{
    return day == other.day && second == other.second && nanosecond == other.nanosecond;
}

bool mTime::operator!=(const mTime& other) const
{
    return !(*this == other);
}

bool mTime::operator<(const mTime& other) const
{
    if (day != other.day)
        return day < other.day;
    if (second != other.second)
        return second < other.second;
    return nanosecond < other.nanosecond;
}

bool mTime::operator>(const mTime& other) const
{
    return other < *this;
}

bool mTime::operator<=(const mTime& other) const
{
    return !(*this > other);
}

bool mTime::operator>=(const mTime& other) const
{
    return !(*this < other);
}

mTime mTime::LocalNow()
{
    ClockState& clocks = Clocks();
    mTime raw;
    std::uint32_t sequence = 0;
    {
        std::lock_guard<std::mutex> guard(clocks.lock);
        const LocalClockReading now = ReadLocalClock();
        const int d = DateToDayNumber(now.day, now.month, now.year);
        const double s = ((now.hour * 60 + now.minute) * 60 + now.second) + now.millisecond / 1000.0;
        raw.Set(d, s);
        // The sequence restarts only when the raw reading changes, so three calls within one
        // millisecond get 0, 1 and 2.
        if (raw != clocks.lastLocal) {
            clocks.lastLocal = raw;
            clocks.localSequence = 0;
        }
        sequence = clocks.localSequence++;
    }
    // The sequence goes into the nanoseconds; a carry into the next second
    // keeps the value normalised.
    const std::int64_t ns = raw.nanosecond + static_cast<std::int64_t>(sequence);
    mTime result = raw;
    if (ns >= kNanosecondsPerSecond)
        result.Set(raw.day, static_cast<double>(raw.second) + static_cast<double>(ns / kNanosecondsPerSecond));
    result.nanosecond = static_cast<std::int32_t>(ns % kNanosecondsPerSecond);
    return result;
}

mTime mTime::TickNow()
{
    return Clocks().tick.Now();
}

int DateToDayNumber(int day, int month, int year)
{
    // 64-bit intermediates: 146097 * c overflows 32 bits for very large years.
    std::int64_t m = 0;
    std::int64_t y = 0;
    if (month > 2) {
        // Months are counted from March, with March as 0 and February as 11, so February, the only
        // month of varying length, comes last. Example: 1 January 2000 gives m = 10, y = 1999, c =
        // 19 and ya = 99, then 693960 + 36159 + 306 + 1 + 1721119 = 2451545.
        m = month - 3;
        y = year;
    } else {
        m = month + 9;
        y = static_cast<std::int64_t>(year) - 1;
    }
    const std::int64_t c = y / 100;
    const std::int64_t ya = y - 100 * c;
    return static_cast<int>((146097 * c) / 4 + (1461 * ya) / 4 + (153 * m + 2) / 5 + day + 1721119);
}

void DayNumberToDate(int dayNumber, int& day, int& month, int& year)
{
    // 64-bit intermediates: 4 * j overflows 32 bits for large day numbers.
    std::int64_t j = static_cast<std::int64_t>(dayNumber) - 1721119;
    std::int64_t y = (4 * j - 1) / 146097;
    std::int64_t d = (4 * j - 1 - 146097 * y) / 4;
    const std::int64_t t = (4 * d + 3) / 1461;
    d = (4 * d + 3 - 1461 * t + 4) / 4;
    std::int64_t m = (5 * d - 3) / 153;
    d = (5 * d - 3 - 153 * m + 5) / 5;
    y = 100 * y + t;
    // m still counts from March here, so values 10 and 11 are January and February of the
    // following year.
    if (m < 10) {
        m += 3;
    } else {
        m -= 9;
        y += 1;
    }
    day = static_cast<int>(d);
    month = static_cast<int>(m);
    year = static_cast<int>(y);
}
