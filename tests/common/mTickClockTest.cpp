#include "mTickClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::int64_t TotalNanoseconds(const mTime& t)
{
    return (static_cast<std::int64_t>(t.day) * 86400 + t.second) * 1000000000 + t.nanosecond;
}

// A clock over a tick count the test sets by hand.
class FakeTicks {
public:
    void Set(std::uint32_t ms)
    {
        std::lock_guard<std::mutex> guard(lock_);
        ms_ = ms;
    }
    mTime Now() { return clock_.Now(); }

private:
    std::mutex lock_;
    std::uint32_t ms_ = 0; // read by the clock with lock_ held
    mTickClock clock_{[this] { return ms_; }, lock_};
};

struct UnitCase {
    const char* name;
    std::uint32_t ms;
    std::int32_t day, second, nanosecond;
};

TEST(mTickClock, TurnsMillisecondsIntoUptime)
{
    const UnitCase cases[] = {
        {"start", 0, 0, 0, 0},
        {"one and a half seconds", 1500, 0, 1, 500000000},
        {"one day", 86400000, 1, 0, 0},
        {"just before the wrap", 0xFFFFFFFFu, 49, 61367, 295000000},
    };
    for (const auto& c : cases) {
        FakeTicks ticks;
        ticks.Set(c.ms);
        const mTime t = ticks.Now();
        EXPECT_EQ(t.day, c.day) << c.name;
        EXPECT_EQ(t.second, c.second) << c.name;
        EXPECT_EQ(t.nanosecond, c.nanosecond) << c.name;
    }
}

TEST(mTickClock, CallsWithinOneTickDifferByOneNanosecond)
{
    FakeTicks ticks;
    ticks.Set(1234);
    mTime previous = ticks.Now();
    EXPECT_EQ(previous.nanosecond, 234000000);
    for (int i = 1; i < 5; ++i) {
        const mTime t = ticks.Now();
        EXPECT_EQ(TotalNanoseconds(t) - TotalNanoseconds(previous), 1) << "call " << i;
        EXPECT_GT(t, previous) << "call " << i;
        previous = t;
    }
    // A new tick starts the sequence again.
    ticks.Set(1235);
    EXPECT_EQ(ticks.Now().nanosecond, 235000000);
    EXPECT_EQ(ticks.Now().nanosecond, 235000001);
}

TEST(mTickClock, KeepsGrowingAcrossTheWrap)
{
    FakeTicks ticks;
    ticks.Set(0xFFFFFF00u);
    const mTime beforeWrap = ticks.Now();
    ticks.Set(16);
    const mTime afterWrap = ticks.Now();
    EXPECT_GT(afterWrap, beforeWrap);
    // 256 ms to the wrap plus 16 after it.
    EXPECT_EQ(TotalNanoseconds(afterWrap) - TotalNanoseconds(beforeWrap), 272000000);
    EXPECT_NEAR(afterWrap.Diff(beforeWrap), 0.272, 1e-9);
}

TEST(mTickClock, CountsEveryWrap)
{
    // Readings and the number of wraps they follow.
    struct Reading {
        std::uint32_t ms;
        std::uint64_t wraps;
    };
    const Reading readings[] = {
        {4000000000u, 0}, {1000000000u, 1}, {1000000000u, 1}, {4294967295u, 1},
        {5u, 2},          {999u, 2},        {3u, 3},          {0u, 4},
    };
    FakeTicks ticks;
    mTime previous;
    for (const auto& r : readings) {
        ticks.Set(r.ms);
        const mTime t = ticks.Now();
        const std::uint64_t totalMs = (r.wraps << 32) + r.ms;
        const std::int64_t sequence = TotalNanoseconds(t) - static_cast<std::int64_t>(totalMs) * 1000000;
        EXPECT_TRUE(sequence == 0 || sequence == 1) << "ms " << r.ms << " after " << r.wraps << " wraps";
        EXPECT_GT(t, previous) << "ms " << r.ms;
        previous = t;
    }
}

TEST(mTickClock, LongSequenceStaysNormalised)
{
    // More calls than one millisecond has nanoseconds to spare: the carry
    // must keep the value normalised and increasing.
    FakeTicks ticks;
    ticks.Set(999);
    mTime previous = ticks.Now();
    for (int i = 1; i <= 1000001; ++i) {
        const mTime t = ticks.Now();
        if (!(t > previous) || t.nanosecond >= 1000000000 || t.second != (t.nanosecond < 999000000 ? 1 : 0))
            FAIL() << "call " << i << " gave " << t.second << "s " << t.nanosecond << "ns";
        previous = t;
    }
}

TEST(mTickClock, ReadingsFromManyThreadsAreDistinct)
{
    // The fake source advances one tick every third call and wraps early in the run.
    std::mutex lock;
    std::uint32_t calls = 0; // touched only by the source, with lock held
    mTickClock clock([&calls] { return 0xFFFFFFFFu - 1000u + (calls++ / 3); }, lock);

    constexpr int kThreads = 4;
    constexpr int kCalls = 3000;
    std::vector<std::vector<mTime>> readings(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&clock, &readings, i] {
            readings[i].reserve(kCalls);
            for (int n = 0; n < kCalls; ++n)
                readings[i].push_back(clock.Now());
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
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    // 12000 calls at three per tick: the count wrapped after 1000 ticks.
    const std::int64_t lastMs = (std::int64_t{1} << 32) + (kThreads * kCalls - 1) / 3 - 1001;
    EXPECT_EQ(all.back() / 1000000, lastMs);
}

} // namespace
