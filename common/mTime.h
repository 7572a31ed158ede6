#pragma once

#include <cstdint>

// An instant as a day number, a second within that day and a nanosecond
// within that second. Which clock made a value decides what the day number
// means: mTime::TickNow counts whole days since system start, mTime::LocalNow
// gives the Julian day number of the local date. Values of the two kinds are
// never compared with each other. Intervals are real numbers of seconds.
//
// The zero value (the default) stands for "never happened": the difference
// between an uptime reading and zero is the system's uptime.
class mTime {
public:
    std::int32_t day = 0;
    std::int32_t second = 0;     // 0 .. 86399 after normalisation
    std::int32_t nanosecond = 0; // 0 .. 999 999 999 after normalisation

    mTime() = default;

    // Normalising setter: whole days of the seconds (negative ones borrow) go
    // into the day number, the rest into second and the nearest nanosecond.
    // A result beyond the day number's range is held at its first or last
    // instant.
    mTime& Set(int dayNumber, double seconds);

    // second + nanosecond / 10^9.
    double SecondsOfDay() const;

    mTime operator+(double seconds) const;
    mTime operator-(double seconds) const;
    mTime& operator+=(double seconds);
    mTime& operator-=(double seconds);

    // Seconds from other to this value; positive when this value is later.
    double Diff(const mTime& other) const;

    bool operator==(const mTime& other) const;
    bool operator!=(const mTime& other) const;
    bool operator<(const mTime& other) const;
    bool operator>(const mTime& other) const;
    bool operator<=(const mTime& other) const;
    bool operator>=(const mTime& other) const;

    // Local calendar time; day is the Julian day number. Every call returns a
    // value greater than the one before as long as the wall clock does not
    // step back: calls within one millisecond add 0, 1, 2 ... nanoseconds.
    static mTime LocalNow();

    // Time since system start from the 32-bit millisecond tick count, carried
    // across its wraps; unique and increasing per call in the same way. Every
    // deadline and interval is measured with this clock: a deadline is
    // TickNow() + time-out and has not passed while it compares greater than
    // a fresh TickNow().
    static mTime TickNow();
};

// The same as time + seconds.
mTime operator+(double seconds, const mTime& time);

// Julian day number of a Gregorian date (month 1..12), for years after 0.
int DateToDayNumber(int day, int month, int year);

// The Gregorian date of a Julian day number; the inverse of DateToDayNumber.
void DayNumberToDate(int dayNumber, int& day, int& month, int& year);
