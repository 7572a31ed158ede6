/*
 * Reads leading decimal numbers from settings text leniently, and writes reals in a fixed notation
 * that does not depend on the locale. Both readers use the same blank and digit scanners. Each one
 * skips blanks, takes one sign, and reads only as far as the number goes, ignoring whatever
 * follows it.
 */
#include "DecimalText.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace {

bool IsBlank(char c)
{
    // These are the six characters that isspace treats as blank in the C locale, tested directly
    // so that reading never depends on the current locale.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

std::size_t SkipBlanks(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    return i;
}

std::size_t SkipDigits(std::string_view text, std::size_t i)
{
    while (i < text.size() && IsDigit(text[i]))
        ++i;
    return i;
}

} // namespace

std::int32_t ReadDecimalInt(std::string_view text)
{
    std::size_t i = SkipBlanks(text);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // One past the 32-bit maximum, so "-2147483648" reads exactly as the minimum, while larger
    // magnitudes stop growing here and cannot overflow the 64-bit accumulator.
    constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t value = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > limit)
            value = limit;
    }
    if (negative)
        value = -value;
    // Only the positive side needs clamping: "99999999999" holds at 2147483648 and drops to
    // 2147483647, while the negated limit already equals the minimum.
    if (value > std::numeric_limits<std::int32_t>::max())
        value = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

double ReadDecimalReal(std::string_view text)
{
    const std::size_t start = SkipBlanks(text);
    std::size_t i = start;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    const std::size_t intEnd = SkipDigits(text, i);
    std::size_t end = intEnd;
    bool anyDigit = intEnd > i;
    if (end < text.size() && text[end] == '.') {
        const std::size_t fracEnd = SkipDigits(text, end + 1);
        anyDigit = anyDigit || fracEnd > end + 1;
        end = fracEnd;
    }
    // Blanks, a sign or a lone point with no digits, as in " -.", read as 0.
    if (!anyDigit)
        return 0.0;
    // An exponent counts only when at least one digit follows it.
    if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
        std::size_t e = end + 1;
        if (e < text.size() && (text[e] == '+' || text[e] == '-'))
            ++e;
        const std::size_t expEnd = SkipDigits(text, e);
        if (expEnd > e)
            end = expEnd;
    }
    std::size_t from = start;
    if (text[from] == '+') // from_chars takes no leading plus
        ++from;
    double value = 0.0;
    const auto result = std::from_chars(text.data() + from, text.data() + end, value);
    // A value that from_chars reports as out of range becomes an infinity with the sign written in
    // the text.
    if (result.ec == std::errc::result_out_of_range)
        return text[start] == '-' ? -std::numeric_limits<double>::infinity()
                                  : std::numeric_limits<double>::infinity();
    return value;
}

std::string FormatFixed(double value, int decimals)
{
    // The largest double has 309 integer digits; sign, point and decimals fit.
    char buffer[400];
    // to_chars ignores the locale, so the point is always '.'; FormatFixed(2.5, 1) gives "2.5",
    // and a failure gives an empty string.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc{})
        return {};
    return std::string(buffer, result.ptr);
}
