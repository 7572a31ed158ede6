/*
 * Tests the mTime value (a day number, a second of the day and a nanosecond) and the free
 * functions that turn calendar dates into day numbers and back. The date tests check fixed pairs
 * both ways and walk a whole 400-year cycle against a calendar kept separately in this file. The
 * Set tests check how any double offset in seconds is folded into the three fields, with rounding,
 * borrowing, carrying and clamping. The arithmetic and comparison tests check that +, -, Diff and
 * ordering agree. The clock tests check LocalNow against the C library's local time and that
 * TickNow readings strictly increase, also across threads.
 */
#include "mTime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <thread>
#include <vector>

namespace {

// Folds a reading into one nanosecond count so readings can be sorted and checked for duplicates;
// e.g. day 1, second 2, nanosecond 3 gives (86400 + 2) * 1000000000 + 3 = 86402000000003.
std::int64_t TotalNanoseconds(const mTime& t)
{
    return (static_cast<std::int64_t>(t.day) * 86400 + t.second) * 1000000000 + t.nanosecond;
}

struct DateCase {
    int day, month, year;
    int dayNumber;
};

TEST(mTimeDate, ConvertsKnownDatesBothWays)
{
    // The pairs sit on leap-year edges: 2000 is a leap year, so 29.2 exists, while 28.2.2100 and
    // 1.3.2100 have consecutive numbers because 2100 is not a leap year.
    const DateCase cases[] = {
        {1, 1, 2000, 2451545},  {29, 2, 2000, 2451604}, {1, 3, 2000, 2451605}, {31, 12, 1999, 2451544},
        {28, 2, 2100, 2488128}, {1, 3, 2100, 2488129},  {1, 1, 1970, 2440588}, {15, 10, 1582, 2299161},
        {29, 2, 2024, 2460370}, {31, 12, 9999, 5373484},
    };
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.day) + "." + std::to_string(c.month) + "." + std::to_string(c.year);
        EXPECT_EQ(DateToDayNumber(c.day, c.month, c.year), c.dayNumber) << name;
        // The outputs start at zero, so a conversion that writes nothing cannot pass on leftover
        // values.
        int day = 0, month = 0, year = 0;
        DayNumberToDate(c.dayNumber, day, month, year);
        EXPECT_EQ(day, c.day) << name;
        EXPECT_EQ(month, c.month) << name;
        EXPECT_EQ(year, c.year) << name;
    }
}

bool IsLeap(int year)
{
    // Gregorian rule: 1900 is not a leap year but 2000 is, because it divides by 400.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int month, int year)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Month is 1-based and must be 1 to 12, since it indexes the table as month - 1.
    return month == 2 && IsLeap(year) ? 29 : days[month - 1];
}

// Walks one whole 400-year cycle of the Gregorian calendar day by day.
TEST(mTimeDate, SuccessiveDayNumbersAreSuccessiveDates)
{
    int day = 1, month = 1, year = 1900;
    const int first = DateToDayNumber(day, month, year);
    ASSERT_EQ(first, 2415021);
    // 146097 days are 400 * 365 plus 97 leap days, so the walk from 1.1.1900 ends on 1.1.2300,
    // which the last check confirms.
    for (int j = first; j < first + 146097; ++j) {
        int d = 0, m = 0, y = 0;
        DayNumberToDate(j, d, m, y);
        ASSERT_TRUE(d == day && m == month && y == year)
            << "day number " << j << " gave " << d << "." << m << "." << y << ", expected " << day << "."
            << month << "." << year;
        ASSERT_EQ(DateToDayNumber(d, m, y), j) << d << "." << m << "." << y;
        // The expected date is advanced by its own month lengths, not by the functions under test,
        // so a conversion fault cannot be mirrored in the expectation.
        if (++day > DaysInMonth(month, year)) {
            day = 1;
            if (++month > 12) {
                month = 1;
                ++year;
            }
        }
    }
    EXPECT_EQ(year, 2300);
}

struct SetCase {
    const char* name;
    int dayNumber;
    double seconds;
    std::int32_t day, second, nanosecond;
};

TEST(mTimeSet, Normalises)
{
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    // After Set, second lies in 0..86399 and nanosecond in 0..999999999, with the day borrowing or
    // carrying; e.g. -0.25 on day 0 borrows a day, giving 86399.75, so day -1, second 86399,
    // nanosecond 750000000. Values round to the nearest nanosecond, so 0.9999999996 carries into
    // second 1. Past either end of the day range, and for infinities, the result is held at
    // kMax/86399/999999999 or kMin/0/0. NaN keeps the day and zeroes the time.
    const SetCase cases[] = {
        {"zero", 0, 0.0, 0, 0, 0},
        {"minus ten seconds borrows a day", 5, -10.0, 4, 86390, 0},
        {"minus one day", 5, -86400.0, 4, 0, 0},
        {"a day and a half second", 5, 86400.5, 6, 0, 500000000},
        {"fraction", 0, 1.25, 0, 1, 250000000},
        {"negative fraction", 0, -0.25, -1, 86399, 750000000},
        {"several days", 10, 3 * 86400.0 + 7.5, 13, 7, 500000000},
        {"several days back", 10, -3 * 86400.0 - 0.5, 6, 86399, 500000000},
        {"nearest nanosecond", 0, 0.0000000014, 0, 0, 1},
        {"rounding reaches the next second", 0, 0.9999999996, 0, 1, 0},
        {"rounding reaches the next day", 0, 86399.9999999999, 1, 0, 0},
        {"a hair below zero", 0, -1e-20, 0, 0, 0},
        {"Julian day", 2451545, 43200.001, 2451545, 43200, 1000000},
        {"last day held", kMax, 86400.0, kMax, 86399, 999999999},
        {"first day held", kMin, -1.0, kMin, 0, 0},
        {"infinity", 0, std::numeric_limits<double>::infinity(), kMax, 86399, 999999999},
        {"minus infinity", 0, -std::numeric_limits<double>::infinity(), kMin, 0, 0},
        {"not a number", 7, std::numeric_limits<double>::quiet_NaN(), 7, 0, 0},
    };
    for (const auto& c : cases) {
        mTime t;
        // Set returns the object itself, which the next check compares by address.
        mTime& self = t.Set(c.dayNumber, c.seconds);
        EXPECT_EQ(&self, &t) << c.name;
        EXPECT_EQ(t.day, c.day) << c.name;
        EXPECT_EQ(t.second, c.second) << c.name;
        EXPECT_EQ(t.nanosecond, c.nanosecond) << c.name;
    }
}

TEST(mTimeSet, DefaultIsZero)
{
    const mTime t;
    EXPECT_EQ(t.day, 0);
    EXPECT_EQ(t.second, 0);
    EXPECT_EQ(t.nanosecond, 0);
    EXPECT_EQ(t.SecondsOfDay(), 0.0);
}

// Fills the fields directly without normalising, so tests can build exact states, including
// negative days.
mTime Make(int day, int second, int nanosecond)
{
    mTime t;
    t.day = day;
    t.second = second;
    t.nanosecond = nanosecond;
    return t;
}

TEST(mTimeArithmetic, AddingAndSubtractingSeconds)
{
    const mTime samples[] = {Make(0, 0, 0), Make(5, 86399, 999999999), Make(2451545, 43200, 123456789),
                             Make(-3, 10, 1)};
    for (const mTime& t : samples) {
        const std::string name = std::to_string(t.day) + "/" + std::to_string(t.second) + "/" + std::to_string(t.nanosecond);
        // Diff returns a double, so it is checked within a nanosecond rather than exactly.
        EXPECT_NEAR((t + 1.5).Diff(t), 1.5, 1e-9) << name;
        EXPECT_NEAR(t.Diff(t + 1.5), -1.5, 1e-9) << name;
        EXPECT_EQ(t.Diff(t), 0.0) << name;
        // The double may stand on either side of +.
        EXPECT_EQ(1.5 + t, t + 1.5) << name;
        EXPECT_EQ(t - 1.5, t + -1.5) << name;
        EXPECT_NEAR((t + 2 * 86400.0 + 0.25).Diff(t), 2 * 86400.0 + 0.25, 1e-9) << name;

        mTime u = t;
        EXPECT_EQ(&(u += 100.25), &u) << name;
        EXPECT_EQ(u, t + 100.25) << name;
        EXPECT_EQ(&(u -= 100.25), &u) << name;
        EXPECT_EQ(u, t) << name;
    }
    // Crossing midnight carries into the day number.
    const mTime late = Make(10, 86399, 500000000);
    EXPECT_EQ(late + 1.0, Make(11, 0, 500000000));
    EXPECT_EQ(Make(11, 0, 500000000) - 1.0, late);
    // Day 2451545 at 0 s is one second after day 2451544 at 86399 s, so Diff must count across
    // midnight.
    EXPECT_DOUBLE_EQ(Make(2451545, 0, 0).Diff(Make(2451544, 86399, 0)), 1.0);
    EXPECT_DOUBLE_EQ(Make(0, 3, 250000000).SecondsOfDay(), 3.25);
}

TEST(mTimeArithmetic, DiffOfFarApartDaysDoesNotOverflow)
{
    const mTime last = Make(std::numeric_limits<std::int32_t>::max(), 0, 0);
    const mTime first = Make(std::numeric_limits<std::int32_t>::min(), 0, 0);
    // kMax - kMin is 4294967295 days, which does not fit in 32 bits, so Diff must compute the day
    // difference in a wider type.
    EXPECT_DOUBLE_EQ(last.Diff(first), 4294967295.0 * 86400.0);
}

struct OrderCase {
    mTime a, b;
    int order; // sign of a - b
};

TEST(mTimeCompare, LexicographicOnDaySecondNanosecond)
{
    // Cases where a lower field points the other way, such as second 3 against second 2 with
    // nanosecond 999999999, show that the higher field decides.
    const OrderCase cases[] = {
        {Make(1, 2, 3), Make(1, 2, 3), 0},
        {Make(1, 2, 3), Make(1, 2, 4), -1},
        {Make(1, 3, 0), Make(1, 2, 999999999), 1},
        {Make(2, 0, 0), Make(1, 86399, 999999999), 1},
        {Make(-1, 5, 5), Make(0, 0, 0), -1},
        {Make(0, 0, 0), Make(0, 0, 1), -1},
    };
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.a.day) + "/" + std::to_string(c.a.second) + "/"
                                 + std::to_string(c.a.nanosecond) + " vs " + std::to_string(c.b.day) + "/"
                                 + std::to_string(c.b.second) + "/" + std::to_string(c.b.nanosecond);
        EXPECT_EQ(c.a == c.b, c.order == 0) << name;
        EXPECT_EQ(c.a != c.b, c.order != 0) << name;
        EXPECT_EQ(c.a < c.b, c.order < 0) << name;
        EXPECT_EQ(c.a > c.b, c.order > 0) << name;
        EXPECT_EQ(c.a <= c.b, c.order <= 0) << name;
        EXPECT_EQ(c.a >= c.b, c.order >= 0) << name;
        // Swapping the operands checks that < is not simply true for both orders.
        EXPECT_EQ(c.b < c.a, c.order > 0) << name;
    }
}

// Gives a reference reading in whole local seconds from the C library; tm_mon is 0-based and
// tm_year counts from 1900, hence the + 1 and + 1900.
mTime LocalClockNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    mTime t;
    t.Set(DateToDayNumber(local.tm_mday, local.tm_mon + 1, local.tm_year + 1900),
          (local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec);
    return t;
}

TEST(mTimeLocalNow, GivesTheLocalDateAndTime)
{
    // The reference readings have whole seconds only and may come from a
    // coarser clock: allow a second either way.
    const mTime before = LocalClockNow() - 1.0;
    const mTime now = mTime::LocalNow();
    const mTime after = LocalClockNow() + 2.0;
    EXPECT_LE(before, now);
    EXPECT_LT(now, after);
    int day = 0, month = 0, year = 0;
    DayNumberToDate(now.day, day, month, year);
    // A plain lower bound on the year that guards against a day number far off in the past.
    EXPECT_GE(year, 2020);
    EXPECT_EQ(DateToDayNumber(day, month, year), now.day);
}

TEST(mTimeLocalNow, IsUniquePerCall)
{
    // Counts consecutive calls that fall in the same millisecond, so the final check proves the
    // one-nanosecond step was exercised at least once.
    int sameMillisecondPairs = 0;
    mTime previous = mTime::LocalNow();
    for (int i = 0; i < 20000; ++i) {
        const mTime t = mTime::LocalNow();
        ASSERT_GT(t, previous) << "call " << i;
        ASSERT_LT(t.nanosecond, 1000000000);
        // The millisecond is nanosecond / 1000000, e.g. 123456789 falls in millisecond 123.
        if (t.day == previous.day && t.second == previous.second
            && t.nanosecond / 1000000 == previous.nanosecond / 1000000) {
            // Within one millisecond reading, each call adds one nanosecond.
            ASSERT_EQ(t.nanosecond, previous.nanosecond + 1) << "call " << i;
            ++sameMillisecondPairs;
        }
        previous = t;
    }
    EXPECT_GT(sameMillisecondPairs, 0);
}

TEST(mTimeTickNow, IsUniqueAndIncreasing)
{
    mTime previous = mTime::TickNow();
    for (int i = 0; i < 20000; ++i) {
        const mTime t = mTime::TickNow();
        ASSERT_GT(t, previous) << "call " << i;
        ASSERT_GE(t.second, 0);
        ASSERT_LT(t.second, 86400);
        ASSERT_GE(t.nanosecond, 0);
        ASSERT_LT(t.nanosecond, 1000000000);
        previous = t;
    }
}

TEST(mTimeTickNow, MeasuresElapsedSeconds)
{
    using Clock = std::chrono::steady_clock;
    // The outer span brackets both TickNow calls and the inner span only the 50 ms spin, so the
    // measured time must lie between them.
    const Clock::time_point outerStart = Clock::now();
    const mTime start = mTime::TickNow();
    const Clock::time_point innerStart = Clock::now();
    while (Clock::now() - innerStart < std::chrono::milliseconds(50)) {
    }
    const Clock::time_point innerEnd = Clock::now();
    const double elapsed = mTime::TickNow().Diff(start);
    const Clock::time_point outerEnd = Clock::now();
    const double inner = std::chrono::duration<double>(innerEnd - innerStart).count();
    const double outer = std::chrono::duration<double>(outerEnd - outerStart).count();
    // Both readings are cut to whole milliseconds.
    EXPECT_GE(elapsed, inner - 0.002);
    EXPECT_LE(elapsed, outer + 0.002);
}

TEST(mTimeTickNow, ZeroTimeOutDeadlineHasPassedAtOnce)
{
    // Adding 0 seconds gives a deadline that a later reading does not precede, which needs
    // strictly increasing readings.
    const mTime deadline = mTime::TickNow() + 0.0;
    EXPECT_FALSE(deadline > mTime::TickNow());
    const mTime later = mTime::TickNow() + 60.0;
    EXPECT_TRUE(later > mTime::TickNow());
}

TEST(mTimeTickNow, ReadingsFromManyThreadsAreDistinct)
{
    constexpr int kThreads = 4;
    constexpr int kCalls = 5000;
    // Each thread writes only its own vector, and the threads are joined before any reading, so no
    // lock is needed; reserve keeps reallocation out of the timed loop.
    std::vector<std::vector<mTime>> readings(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&readings, i] {
            readings[i].reserve(kCalls);
            for (int n = 0; n < kCalls; ++n)
                readings[i].push_back(mTime::TickNow());
        });
    for (auto& thread : threads)
        thread.join();

    std::vector<std::int64_t> all;
    for (int i = 0; i < kThreads; ++i) {
        for (int n = 1; n < kCalls; ++n)
            ASSERT_GT(readings[i][n], readings[i][n - 1]) << "thread " << i << " call " << n;
        for (const mTime& t : readings[i])
            all.push_back(TotalNanoseconds(t));
    }
    // After sorting, equal readings sit side by side, so adjacent_find returning end means all
    // readings from all threads differ.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

} // namespace
