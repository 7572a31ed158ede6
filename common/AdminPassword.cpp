#include "AdminPassword.h"

#include "ProfileFile.h"
#include "mIniFile.h"
#include "mTime.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include <crypt.h>

namespace {

constexpr char kSection[] = "Admin";
constexpr char kHashKey[] = "PasswordHash";
constexpr int kDayCodeRange = 10000;

// Wide enough for every product and sum of the day code without overflow.
__extension__ typedef __int128 Wide;

// A copy of a secret, overwritten before it is freed.
struct WipedText {
    std::string text;
    explicit WipedText(std::string_view from) : text(from) {}
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;
    ~WipedText() { explicit_bzero(text.data(), text.size()); }
};

// libcrypt's work area: it holds the password and what is derived from it.
struct WipedCryptData {
    std::unique_ptr<crypt_data> data = std::make_unique<crypt_data>();
    WipedCryptData() = default;
    WipedCryptData(const WipedCryptData&) = delete;
    WipedCryptData& operator=(const WipedCryptData&) = delete;
    ~WipedCryptData() { explicit_bzero(data.get(), sizeof(crypt_data)); }
};

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The leading decimal integer of a text (leading blanks, optional sign,
// digits up to the first other character), held at the limits of long long;
// nothing when no digit follows the blanks and the sign.
std::optional<long long> LeadingInteger(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    const unsigned long long limit = negative ? 0ULL - static_cast<unsigned long long>(LLONG_MIN) : LLONG_MAX;
    unsigned long long magnitude = 0;
    bool anyDigit = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        anyDigit = true;
        const unsigned digit = static_cast<unsigned>(text[i] - '0');
        magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
    }
    if (!anyDigit)
        return std::nullopt;
    if (!negative)
        return static_cast<long long>(magnitude);
    return magnitude == limit ? LLONG_MIN : -static_cast<long long>(magnitude);
}

// The non-negative remainder of value by a positive modulus.
Wide Remainder(Wide value, Wide modulus)
{
    const Wide r = value % modulus;
    return r < 0 ? r + modulus : r;
}

// Equal texts, compared in a time that does not depend on where they differ.
bool SameInConstantTime(const char* a, std::string_view b)
{
    if (std::strlen(a) != b.size())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < b.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// libcrypt takes the hash's method as a current one.
bool IsUsableHash(const std::string& hash)
{
    return !hash.empty() && hash.find('\0') == std::string::npos && crypt_checksalt(hash.c_str()) == CRYPT_SALT_OK;
}

// The entry hashed with the stored hash's method and salt gives that hash.
bool MatchesHash(std::string_view entry, const std::string& hash)
{
    if (!IsUsableHash(hash) || entry.find('\0') != std::string_view::npos)
        return false;
    const WipedText copy(entry);
    const WipedCryptData work;
    const char* result = crypt_r(copy.text.c_str(), hash.c_str(), work.data.get());
    // A failed crypt answers null or a text starting with '*' ("*0", "*1"),
    // which must never match a stored "*0" or "*1".
    return result != nullptr && result[0] != '*' && SameInConstantTime(result, hash);
}

} // namespace

AdminPassword AdminPassword::Read(const std::string& iniPath)
{
    const mIniFile ini(iniPath);
    AdminPassword password;
    ini.GetWholeString(kSection, kHashKey, password.hash_);

    struct Constant {
        const char* key;
        long long AdminPassword::*field;
    };
    static constexpr Constant kConstants[] = {
        {"DayCodeYearBits", &AdminPassword::yearBits_},     {"DayCodeYearWeight", &AdminPassword::yearWeight_},
        {"DayCodeMonthWeight", &AdminPassword::monthWeight_}, {"DayCodeDayFactor", &AdminPassword::dayFactor_},
        {"DayCodeDayModulus", &AdminPassword::dayModulus_}, {"DayCodeMultiplier", &AdminPassword::multiplier_},
    };
    bool all = true;
    for (const Constant& constant : kConstants) {
        std::string text;
        std::optional<long long> value;
        if (ini.GetString(kSection, constant.key, text))
            value = LeadingInteger(text);
        if (value)
            password.*constant.field = *value;
        else
            all = false;
    }
    password.hasDayCode_ = all && password.dayModulus_ != 0;
    return password;
}

bool AdminPassword::HasPassword() const
{
    return IsUsableHash(hash_);
}

bool AdminPassword::HasDayCode() const
{
    return hasDayCode_;
}

std::optional<int> AdminPassword::DayCode(int day, int month, int year) const
{
    if (!hasDayCode_)
        return std::nullopt;
    const long long bits = std::clamp(yearBits_, 0LL, 31LL);
    const Wide years = Remainder(year, Wide(1) << bits);
    const Wide modulus = dayModulus_ < 0 ? -Wide(dayModulus_) : Wide(dayModulus_);
    const Wide days = Remainder(Wide(day) * dayFactor_, modulus);
    // Each term stays below 2^95, so the sum fits; reduced before the
    // multiplier so that the product fits as well.
    const Wide sum = Remainder(years * yearWeight_ + Wide(month) * monthWeight_ + days, kDayCodeRange);
    return static_cast<int>(Remainder(sum * multiplier_, kDayCodeRange));
}

bool AdminPassword::Accepts(std::string_view entry, int day, int month, int year) const
{
    if (const std::optional<int> code = DayCode(day, month, year))
        if (LeadingInteger(entry).value_or(0) == *code)
            return true;
    return MatchesHash(entry, hash_);
}

bool AdminPassword::Accepts(std::string_view entry) const
{
    const mTime now = mTime::LocalNow();
    int day = 0, month = 0, year = 0;
    DayNumberToDate(now.day, day, month, year);
    return Accepts(entry, day, month, year);
}

std::string AdminPassword::Hash(std::string_view password)
{
    if (password.empty() || password.find('\0') != std::string_view::npos)
        return {};
    char setting[CRYPT_GENSALT_OUTPUT_SIZE] = {};
    // No random bytes given: libcrypt takes them from the system's source.
    if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting) &&
        !crypt_gensalt_rn("$6$", 0, nullptr, 0, setting, sizeof setting))
        return {};
    const WipedText copy(password);
    const WipedCryptData work;
    const char* result = crypt_r(copy.text.c_str(), setting, work.data.get());
    if (result == nullptr || result[0] == '*')
        return {};
    return result;
}

bool AdminPassword::WriteHash(const std::string& iniPath, std::string_view hash)
{
    const std::string text(hash);
    if (!IsUsableHash(text))
        return false;
    return !ProfileFile(iniPath).WriteString(kSection, kHashKey, text);
}
