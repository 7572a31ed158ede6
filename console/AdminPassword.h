#pragma once

#include <optional>
#include <string>
#include <string_view>

// What unlocks the console's administration commands. Both parts live in
// section [Admin] of the console's settings file, and neither is built in:
//
//   PasswordHash        the administrator password as a salted crypt(3) hash
//                       (yescrypt or SHA-512); never the password itself
//   DayCodeYearBits, DayCodeYearWeight, DayCodeMonthWeight,
//   DayCodeDayFactor, DayCodeDayModulus, DayCodeMultiplier
//                       the constants of the day code, a second password
//                       that changes every day:
//                       ((year mod 2^bits) * yearWeight + month * monthWeight
//                        + (day * dayFactor) mod dayModulus) * multiplier
//                       mod 10000
//
// With no hash there is no password; without all six constants (and a day
// modulus other than 0) there is no day code.
class AdminPassword {
public:
    AdminPassword() = default;

    // The [Admin] section of the settings file at `iniPath`.
    static AdminPassword Read(const std::string& iniPath);

    bool HasPassword() const;
    bool HasDayCode() const;
    // Either a password or a day code is set up.
    bool IsConfigured() const { return HasPassword() || HasDayCode(); }

    // The day code of a date (0..9999), or nothing when there is no day code.
    std::optional<int> DayCode(int day, int month, int year) const;

    // The entry read as a leading decimal integer equals the day code of the
    // date, or the entry is the administrator password (its hash matches).
    bool Accepts(std::string_view entry, int day, int month, int year) const;
    // The same for today's local date.
    bool Accepts(std::string_view entry) const;

    // A new salted hash of a password, for PasswordHash; empty on failure.
    static std::string Hash(std::string_view password);
    // Writes PasswordHash into [Admin] of the settings file; false on failure.
    static bool WriteHash(const std::string& iniPath, std::string_view hash);

private:
    std::string hash_;
    bool hasDayCode_ = false;
    long long yearBits_ = 0, yearWeight_ = 0, monthWeight_ = 0;
    long long dayFactor_ = 0, dayModulus_ = 0, multiplier_ = 0;
};
