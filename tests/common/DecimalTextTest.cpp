/*
 * Tests the lenient readers ReadDecimalInt and ReadDecimalReal. Each skips leading white space,
 * takes an optional sign and reads up to the first character that does not fit. Text with no
 * digits reads as 0, and integers beyond the 32-bit range are held at its limits.
 */
#include "DecimalText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct IntCase {
    const char* text;
    std::int32_t expected;
};

TEST(DecimalText, ReadsIntegersLeniently)
{
    // A sign must be followed directly by a digit, so " - 5" reads as 0. "12abc34" stops at 12.
    const IntCase cases[] = {
        {"3100", 3100},        {"  3100  ", 3100},  {"\t-42x", -42},   {"+7", 7},
        {"abc", 0},            {"", 0},             {"-", 0},          {"12abc34", 12},
        {"2147483647", 2147483647},                 {"99999999999", std::numeric_limits<std::int32_t>::max()},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()}, {"-99999999999", std::numeric_limits<std::int32_t>::min()},
        {" - 5", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadDecimalInt(c.text), c.expected) << "text \"" << c.text << "\"";
}

struct RealCase {
    const char* text;
    double expected;
};

TEST(DecimalText, ReadsRealsLeniently)
{
    // An exponent with no digits is dropped, so "2e" and "2e+" read as 2. "inf", "nan" and
    // hexadecimal are not read as numbers.
    const RealCase cases[] = {
        {"2.5s", 2.5},     {" 0.05", 0.05}, {"-1.25", -1.25}, {"+3", 3.0},   {"30.00", 30.0},
        {".5", 0.5},       {"5.", 5.0},     {"1e3", 1000.0},  {"1E-2x", 0.01}, {"2e", 2.0},
        {"2e+", 2.0},      {"abc", 0.0},    {"", 0.0},        {".", 0.0},    {"-.", 0.0},
        {"inf", 0.0},      {"nan", 0.0},    {"0x10", 0.0},    {"12.346", 12.346},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(ReadDecimalReal(c.text), c.expected) << "text \"" << c.text << "\"";
}

TEST(DecimalText, HugeRealsSaturateToInfinity)
{
    EXPECT_TRUE(std::isinf(ReadDecimalReal("1e999")));
    EXPECT_LT(ReadDecimalReal("-1e999"), 0.0);
}

} // namespace
