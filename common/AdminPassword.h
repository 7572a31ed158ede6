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
//
// A hash counts only when libcrypt takes it as a current method (yescrypt,
// SHA-512, bcrypt, ...); legacy methods such as DES or MD5 and anything
// crypt cannot read ("*", "!", garbage) give no password and accept nothing.
//
// A constant counts when its value starts with a decimal integer (leading
// blanks, optional sign); values beyond the 64-bit range are held at its
// limits. The day code is the true value of the formula above taken modulo
// 10000 into 0..9999, whatever the signs: the year bits are held to 0..31,
// "mod" always gives the non-negative remainder (by the modulus's size), and
// nothing in the computation overflows.
//
// No copy of a password made here outlives the call that made it: each is
// overwritten before it is freed.
class AdminPassword {
public:
    AdminPassword() = default;

    // The [Admin] section of the settings file at `iniPath`; a missing file
    // or section gives neither password nor day code.
    static AdminPassword Read(const std::string& iniPath);

    bool HasPassword() const;
    bool HasDayCode() const;
    // Either a password or a day code is set up.
    bool IsConfigured() const { return HasPassword() || HasDayCode(); }

    // The day code of a date (0..9999), or nothing when there is no day code.
    std::optional<int> DayCode(int day, int month, int year) const;

    // The entry read as a leading decimal integer (the way atol reads it:
    // leading blanks, optional sign, digits up to the first other character,
    // no digits give 0) equals the day code of the date, or the entry is the
    // administrator password byte for byte (its hash matches; an entry
    // holding a NUL byte never does).
    bool Accepts(std::string_view entry, int day, int month, int year) const;
    // The same for today's local date.
    bool Accepts(std::string_view entry) const;

    // A new salted hash of a password, for PasswordHash: yescrypt, or SHA-512
    // where yescrypt is not offered, salted from the system's random source.
    // Empty on failure and for a password that is empty or holds a NUL byte.
    static std::string Hash(std::string_view password);
    // Writes PasswordHash into [Admin] of the settings file, keeping every
    // other line; false on failure and for a hash that gives no password.
    static bool WriteHash(const std::string& iniPath, std::string_view hash);

private:
    std::string hash_;
    bool hasDayCode_ = false;
    long long yearBits_ = 0, yearWeight_ = 0, monthWeight_ = 0;
    long long dayFactor_ = 0, dayModulus_ = 0, multiplier_ = 0;
};
