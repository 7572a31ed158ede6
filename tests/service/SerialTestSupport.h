#pragma once

#include "PtyPair.h"
#include "mSerial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <termios.h>
#include <vector>

namespace serialtest {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// n bytes that run through every value, so that a lost, doubled or
// reordered byte shows.
inline Bytes Pattern(std::size_t n, unsigned seed = 0)
{
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 7 + seed) & 0xFF);
    return bytes;
}

template <typename F>
std::chrono::milliseconds TimeOf(F&& f)
{
    const auto start = Clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// The shortest of three runs: one run can be slowed down by a busy machine,
// three in a row hardly; a run that sleeps is never short.
template <typename F>
std::chrono::milliseconds FastestOfThree(F&& f)
{
    auto best = std::chrono::milliseconds::max();
    for (int i = 0; i < 3; ++i)
        best = std::min(best, TimeOf(f));
    return best;
}

// A port opened on a fresh pseudo-terminal.
class SerialTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.ok()) << pty.Error();
        ASSERT_TRUE(serial.Open());
    }

    // The terminal's settings as the kernel holds them.
    termios Termios() const
    {
        termios tio{};
        EXPECT_EQ(::tcgetattr(pty.Slave(), &tio), 0);
        return tio;
    }

    speed_t Speed() const
    {
        const termios tio = Termios();
        return ::cfgetospeed(&tio);
    }

    PtyPair pty;
    mSerial serial{"COM3", pty.SlavePath()};
};

} // namespace serialtest
