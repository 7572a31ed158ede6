/*
 * Tests AdminPassword, which reads the [Admin] section of a settings file. That section may hold a
 * crypt-style PasswordHash, six DayCode constants, or both. Accepts takes an entry and a day,
 * month and year. It passes when the entry matches the hash, or when the entry read as a leading
 * integer equals that date's day code. Hash makes a freshly salted hash, and WriteHash puts one
 * into a file. Each test writes the file through the fixture's Load, which then calls Read on it.
 */
#include "AdminPassword.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_view_literals;

// Made once with: openssl passwd -6 -salt K1vSaltTest 'Tr0ub4dor&3'
constexpr char kOpensslPassword[] = "Tr0ub4dor&3";
// Used to check that a hash made outside this code is accepted, and that the hash text itself does
// not count as a password.
constexpr char kOpensslSha512[] =
    "$6$K1vSaltTest$Shndneip/knp8o8u7bT7MoBE89GYo/fM9vW0lI/zPXUWLYmpvjSsvdCU4jU/zxL4BbN8.RECFZpi7.KRFpTIT1";

// Day-code constants in the settings file's form.
struct Constants {
    // The constants are kept as texts, so the tests can also hand the reader values that do not
    // parse, such as "abc" or " -0 ".
    const char* yearBits;
    const char* yearWeight;
    const char* monthWeight;
    const char* dayFactor;
    const char* dayModulus;
    const char* multiplier;
};

constexpr Constants kSmall = {"5", "37", "101", "13", "29", "7"};
// 9223372036854775807 ends in 5807, so worked modulo 10000 these weights act as 5807, as the case
// comment in DayCodeOfFixedDates shows.
constexpr Constants kHuge = {"40", "9223372036854775807", "-1", "9223372036854775807", "1000",
                             "9223372036854775807"};
constexpr Constants kNegativeBits = {"-3", "1000", "1", "1", "100", "1"};
// Each remainder is taken into the non-negative range even with negative operands: -60 mod 9 gives
// 3, and -147 becomes 9853.
constexpr Constants kNegative = {"3", "-7", "5", "-4", "-9", "-3"};
// With a multiplier of 0, every date's code is 0.
constexpr Constants kZeroMultiplier = {"5", "37", "101", "13", "29", "0"};

// hashLine goes first in the section and must end in its own newline. Each constant then takes one
// "Key=value" line.
std::string AdminSection(const Constants& c, const std::string& hashLine = "")
{
    return "[Admin]\n" + hashLine + "DayCodeYearBits=" + c.yearBits + "\nDayCodeYearWeight=" + c.yearWeight +
           "\nDayCodeMonthWeight=" + c.monthWeight + "\nDayCodeDayFactor=" + c.dayFactor +
           "\nDayCodeDayModulus=" + c.dayModulus + "\nDayCodeMultiplier=" + c.multiplier + "\n";
}

// Each Load writes the same file name in the scratch folder and keeps its path. FileText and
// WriteHash then work on that last file.
class AdminPasswordTest : public ::testing::Test {
protected:
    // Writes the settings file and reads [Admin] from it.
    AdminPassword Load(const std::string& text)
    {
        path_ = folder_.Write("KIV_Status.ini", std::vector<std::uint8_t>(text.begin(), text.end()));
        return AdminPassword::Read(path_);
    }

    std::string FileText() const
    {
        const auto bytes = ScratchFolder::ReadAll(path_);
        return std::string(bytes.begin(), bytes.end());
    }

    ScratchFolder folder_;
    std::string path_;
};

// The hash must be of the "$y$" or "$6$" form, must not contain the password, and must differ on a
// second call because of the new salt. Accepts compares the whole entry: case, spaces at either
// end and the text after an embedded NUL all count. With no day code, "0" is no code either.
TEST_F(AdminPasswordTest, HashAcceptsTheExactPasswordOnly)
{
    const std::string password = "Kiv Admin 7!";
    const std::string hash = AdminPassword::Hash(password);
    ASSERT_FALSE(hash.empty());
    EXPECT_TRUE(hash.rfind("$y$", 0) == 0 || hash.rfind("$6$", 0) == 0) << hash;
    EXPECT_EQ(hash.find(password), std::string::npos);
    EXPECT_NE(AdminPassword::Hash(password), hash) << "not salted afresh";

    const AdminPassword admin = Load("[Admin]\nPasswordHash=" + hash + "\n");
    EXPECT_TRUE(admin.HasPassword());
    EXPECT_FALSE(admin.HasDayCode());
    EXPECT_TRUE(admin.IsConfigured());

    const struct {
        std::string_view entry;
        bool accepted;
    } cases[] = {
        {"Kiv Admin 7!", true},          {"kiv admin 7!", false}, {"KIV ADMIN 7!", false},
        {"Kiv Admin 7", false},          {"Kiv Admin", false},    {"Kiv Admin 7!!", false},
        {" Kiv Admin 7!", false},        {"Kiv Admin 7! ", false}, {"", false},
        {"Kiv Admin 7!\0tail"sv, false}, {"0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(admin.Accepts(c.entry, 15, 12, 2026), c.accepted) << "entry '" << c.entry << "'";
}

// An empty password, or one holding a NUL, gives an empty string instead of a hash.
TEST_F(AdminPasswordTest, HashRefusesPasswordsItCannotCarry)
{
    EXPECT_EQ(AdminPassword::Hash(""), "");
    EXPECT_EQ(AdminPassword::Hash("ab\0cd"sv), "") << "crypt would hash only the text before the NUL";
}

TEST_F(AdminPasswordTest, AcceptsAHashMadeByOpenssl)
{
    // The section and key names match whatever their case, and spaces around '=' are allowed.
    const AdminPassword admin = Load(std::string("[admin]\npasswordhash = ") + kOpensslSha512 + "\n");
    ASSERT_TRUE(admin.HasPassword());
    EXPECT_TRUE(admin.Accepts(kOpensslPassword, 1, 1, 2000));
    EXPECT_FALSE(admin.Accepts("Tr0ub4dor&4", 1, 1, 2000));
    EXPECT_FALSE(admin.Accepts("tr0ub4dor&3", 1, 1, 2000));
    EXPECT_FALSE(admin.Accepts(kOpensslSha512, 1, 1, 2000));
}

// Text that is not of the "$6$" or "$y$" form leaves HasPassword false. That covers a leading "*"
// or "!", plain words, and the MD5 and DES forms. Damaged text of those two forms still counts as
// a password but accepts nothing. The entries "*0", "*1", "" and "!", and the hash text itself,
// are refused against every one of these.
TEST_F(AdminPasswordTest, UnusableHashesAcceptNothing)
{
    const std::string sha512 = kOpensslSha512;
    const struct {
        std::string hash;
        bool hasPassword;
    } cases[] = {
        {"*", false},
        {"!", false},
        {"*0", false},
        {"*1", false},
        {"!" + sha512, false},                          // a locked copy
        {"not a hash at all", false},
        {"$1$K1vSalt$W5DUmQ8LkIlbDWzfY0b5Z0", false},   // MD5 of the password (openssl passwd -1)
        {"abWL7Sj501Z46", false},                       // DES of the password
        {"$6$K1vSaltTest$", true},                      // the setting without the hash
        {sha512.substr(0, sha512.size() - 1), true},    // one character short
        {sha512 + "x", true},
        {"$y$", true},
    };
    for (const auto& c : cases) {
        const AdminPassword admin = Load("[Admin]\nPasswordHash=" + c.hash + "\n");
        EXPECT_EQ(admin.HasPassword(), c.hasPassword) << c.hash;
        for (const std::string_view entry : {std::string_view(kOpensslPassword), "*0"sv, "*1"sv, ""sv, "!"sv})
            EXPECT_FALSE(admin.Accepts(entry, 1, 1, 2000)) << "hash " << c.hash << ", entry '" << entry << "'";
        EXPECT_FALSE(admin.Accepts(c.hash, 1, 1, 2000)) << c.hash;
    }
}

// Expected codes worked out by hand from the formula, e.g. kSmall on
// 15.12.2026: 2026 mod 32 = 10, 10*37 + 12*101 + (15*13 mod 29 = 21) = 1603,
// 1603*7 = 11221, mod 10000 = 1221.
TEST_F(AdminPasswordTest, DayCodeOfFixedDates)
{
    // Two more cases traced: on 29.2.2024, 2024 mod 32 = 8, and 8*37 + 2*101 + (29*13 mod 29 = 0)
    // = 498, so 498*7 = 3486. On 1.1.2000, 2000 mod 32 = 16, and 16*37 + 101 + 13 = 706, so 706*7
    // = 4942.
    const struct {
        const char* what;
        Constants constants;
        int day, month, year;
        int code;
    } cases[] = {
        {"small", kSmall, 15, 12, 2026, 1221},
        {"small", kSmall, 1, 1, 2000, 4942},
        {"small, day product a multiple of the modulus", kSmall, 29, 2, 2024, 3486},
        {"small, last day of a year", kSmall, 31, 12, 2031, 2551},
        // 2026*5807 - 12 + (15*807 mod 1000 = 105) = 5075 (mod 10000); 5075*5807 mod 10000 = 525.
        {"64-bit limits, year bits beyond 31", kHuge, 15, 12, 2026, 525},
        // Year bits held at 0: 0 + 12 + 15.
        {"negative year bits", kNegativeBits, 15, 12, 2026, 27},
        // 2026 mod 8 = 2: -14 + 60 + (-60 mod 9 = 3) = 49; 49 * -3 = -147 -> 9853.
        {"negative constants", kNegative, 15, 12, 2026, 9853},
        {"multiplier 0", kZeroMultiplier, 15, 12, 2026, 0},
    };
    for (const auto& c : cases) {
        // Only the constants are written, so the day code alone must make the admin configured.
        const AdminPassword admin = Load(AdminSection(c.constants));
        ASSERT_TRUE(admin.HasDayCode()) << c.what;
        EXPECT_FALSE(admin.HasPassword()) << c.what;
        EXPECT_TRUE(admin.IsConfigured()) << c.what;
        EXPECT_EQ(admin.DayCode(c.day, c.month, c.year), c.code)
            << c.what << " on " << c.day << "." << c.month << "." << c.year;
    }
}

// Leading white space is skipped, one '+' is allowed, and leading zeros are read. Reading stops at
// the first non-digit or NUL. "-1221" is another number, and a value past 64 bits is held at the
// limit rather than wrapped. "11221" is compared as written, not reduced modulo 10000.
TEST_F(AdminPasswordTest, EntryIsReadAsALeadingIntegerForTheDayCode)
{
    const AdminPassword admin = Load(AdminSection(kSmall));
    ASSERT_EQ(admin.DayCode(15, 12, 2026), 1221);
    const struct {
        std::string_view entry;
        bool accepted;
    } cases[] = {
        {"1221", true},
        {"  1221", true},
        {"\t\n 1221", true},
        {"1221 please", true},
        {"1221abc", true},
        {"+1221", true},
        {"001221", true},
        {"1221\0garbage"sv, true},
        {"1222", false},
        {"-1221", false},
        {"12 21", false},
        {"x1221", false},
        {"+ 1221", false},
        {"", false},
        {"abc", false},
        {"10000000000000000001221", false}, // beyond 64 bits: held, not wrapped
        {"-99999999999999999999999", false},
        {"11221", false},                   // the code before mod 10000
    };
    for (const auto& c : cases)
        EXPECT_EQ(admin.Accepts(c.entry, 15, 12, 2026), c.accepted) << "entry '" << c.entry << "'";
    // The code for day 16 of the same month is 1109: 370 + 1212 + (208 mod 29 = 5) = 1587, and
    // 1587 * 7 = 11109.
    EXPECT_FALSE(admin.Accepts("1221", 16, 12, 2026)) << "the code of another day";
}

// Since the code is 0 here, every entry without digits, which reads as 0, is accepted, as are "-0"
// and "0000 x".
TEST_F(AdminPasswordTest, EntryWithoutDigitsReadsAsZero)
{
    const AdminPassword admin = Load(AdminSection(kZeroMultiplier));
    for (const std::string_view entry : {""sv, "abc"sv, " "sv, "-"sv, "0"sv, "-0"sv, "0000 x"sv})
        EXPECT_TRUE(admin.Accepts(entry, 15, 12, 2026)) << "entry '" << entry << "'";
    EXPECT_FALSE(admin.Accepts("1", 15, 12, 2026));
}

// With both configured, either the password or the day's code is enough, and anything else is
// refused.
TEST_F(AdminPasswordTest, PasswordAndDayCodeTogether)
{
    const AdminPassword admin = Load(AdminSection(kSmall, std::string("PasswordHash=") + kOpensslSha512 + "\n"));
    ASSERT_TRUE(admin.HasPassword());
    ASSERT_TRUE(admin.HasDayCode());
    EXPECT_TRUE(admin.Accepts(kOpensslPassword, 15, 12, 2026));
    EXPECT_TRUE(admin.Accepts("1221", 15, 12, 2026));
    EXPECT_FALSE(admin.Accepts("1222", 15, 12, 2026));
    EXPECT_FALSE(admin.Accepts("tr0ub4dor&3", 15, 12, 2026));
}

// A day code needs all six constants inside [Admin], each parsing as a number. A missing line, an
// empty value, letters, or the line moved to another section turns it off. So does a day modulus
// of 0, written plainly or as " -0 ", because the formula takes a remainder by it.
TEST_F(AdminPasswordTest, NoDayCodeWithoutEveryConstant)
{
    const std::string full = AdminSection(kSmall);
    const char* keys[] = {"DayCodeYearBits",  "DayCodeYearWeight", "DayCodeMonthWeight",
                          "DayCodeDayFactor", "DayCodeDayModulus", "DayCodeMultiplier"};
    std::vector<std::pair<std::string, std::string>> cases; // what, settings file
    for (const char* key : keys) {
        // at is where the key's line starts and end is just past its newline. without drops that
        // line, value is that line alone, and empty and letters replace it with a new value.
        const std::size_t at = full.find(key);
        const std::size_t end = full.find('\n', at) + 1;
        const std::string without = full.substr(0, at) + full.substr(end);
        const std::string value = full.substr(at, end - at);
        const std::string empty = full.substr(0, at) + key + "=\n" + full.substr(end);
        const std::string letters = full.substr(0, at) + key + "=abc\n" + full.substr(end);
        // The key then exists in the file, but under [Link] rather than [Admin].
        const std::string elsewhere = without + "[Link]\n" + value;
        cases.push_back({std::string("without ") + key, without});
        cases.push_back({std::string("empty ") + key, empty});
        cases.push_back({std::string("letters for ") + key, letters});
        cases.push_back({std::string(key) + " in another section", elsewhere});
    }
    cases.push_back({"day modulus 0", AdminSection({"5", "37", "101", "13", "0", "7"})});
    cases.push_back({"day modulus -0", AdminSection({"5", "37", "101", "13", " -0 ", "7"})});
    for (const auto& [what, text] : cases) {
        const AdminPassword admin = Load(text);
        EXPECT_FALSE(admin.HasDayCode()) << what;
        EXPECT_FALSE(admin.IsConfigured()) << what;
        EXPECT_EQ(admin.DayCode(15, 12, 2026), std::nullopt) << what;
        EXPECT_FALSE(admin.Accepts("1221", 15, 12, 2026)) << what;
        // With no day code, an empty entry is not read as a matching 0.
        EXPECT_FALSE(admin.Accepts("", 15, 12, 2026)) << what;
    }
}

TEST_F(AdminPasswordTest, NothingConfigured)
{
    // An empty file, only another section, an empty [Admin], or an empty PasswordHash all leave
    // nothing configured.
    for (const std::string text : {"", "[Link]\nHOST=box\n", "[Admin]\n", "[Admin]\nPasswordHash=\n"}) {
        const AdminPassword admin = Load(text);
        EXPECT_FALSE(admin.IsConfigured()) << text;
        EXPECT_FALSE(admin.Accepts("", 15, 12, 2026)) << text;
        EXPECT_FALSE(admin.Accepts("0", 15, 12, 2026)) << text;
    }
    // A missing file and a default-made object are unconfigured too. The one-argument Accepts, for
    // today, refuses them.
    EXPECT_FALSE(AdminPassword::Read(folder_.path() + "/missing.ini").IsConfigured());
    EXPECT_FALSE(AdminPassword().IsConfigured());
    EXPECT_FALSE(AdminPassword().Accepts(""));
}

// The one-argument Accepts must use the local date. The codes are worked out for the date read
// before the call. A round counts only when the date read afterwards is the same day, and up to
// three rounds are tried.
TEST_F(AdminPasswordTest, TodayIsTheLocalDate)
{
    const AdminPassword admin = Load(AdminSection(kSmall));
    // Retried should the date change between the readings.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto today = [] {
            const std::time_t now = std::time(nullptr);
            std::tm local{};
            localtime_r(&now, &local);
            return local;
        };
        const std::tm before = today();
        const std::optional<int> code = admin.DayCode(before.tm_mday, before.tm_mon + 1, before.tm_year + 1900);
        ASSERT_TRUE(code);
        // Day 1, or day 2 when today is the 1st, is always another day of the same month and year.
        const std::optional<int> tomorrow = admin.DayCode(before.tm_mday == 1 ? 2 : 1, before.tm_mon + 1,
                                                          before.tm_year + 1900);
        const bool accepted = admin.Accepts(std::to_string(*code));
        // Skipped when that other day happens to share today's code.
        const bool other = *tomorrow != *code && admin.Accepts(std::to_string(*tomorrow));
        if (today().tm_mday != before.tm_mday)
            continue;
        EXPECT_TRUE(accepted) << "code " << *code;
        EXPECT_FALSE(other) << "code of another day " << *tomorrow;
        return;
    }
    FAIL() << "the date kept changing";
}

TEST_F(AdminPasswordTest, WriteHashKeepsTheOtherLines)
{
    // WriteHash must change only the value of the existing PasswordHash line. The comment, the
    // other sections, the blank line and the rest of [Admin] stay as they are. The expected text
    // swaps just the 8 characters of "$6$old$x".
    const std::string before = "; console settings\n[Link]\nHOST=box\nPORT=3100\n\n[Admin]\nPasswordHash=$6$old$x\n"
                               "DayCodeYearBits=5\n[Other]\nKey=1\n";
    Load(before);
    const std::string hash = AdminPassword::Hash("new one");
    ASSERT_TRUE(AdminPassword::WriteHash(path_, hash));
    const std::string after = FileText();
    std::string expected = before;
    expected.replace(expected.find("$6$old$x"), 8, hash);
    EXPECT_EQ(after, expected);
    EXPECT_TRUE(AdminPassword::Read(path_).Accepts("new one", 1, 1, 2000));

    // A file without the section gets it.
    Load("[Link]\nHOST=box\n");
    ASSERT_TRUE(AdminPassword::WriteHash(path_, kOpensslSha512));
    // A file without [Admin] keeps its text at the start and gets the section after it.
    EXPECT_EQ(FileText().rfind("[Link]\nHOST=box\n", 0), 0u) << FileText();
    EXPECT_TRUE(AdminPassword::Read(path_).Accepts(kOpensslPassword, 1, 1, 2000));
}

TEST_F(AdminPasswordTest, WriteHashRefusesWhatGivesNoPassword)
{
    const std::string before = "[Admin]\nPasswordHash=" + std::string(kOpensslSha512) + "\n";
    // The refused hashes are: empty, a leading "*", plain words, the MD5 form, text that would add
    // a second line, and text with a NUL. Each leaves the file byte for byte as it was.
    for (const std::string_view hash : {""sv, "*"sv, "not a hash"sv, "$1$K1vSalt$W5DUmQ8LkIlbDWzfY0b5Z0"sv,
                                        "$6$K1vSaltTest$x\nPasswordHash=*"sv, "$6$a\0b"sv}) {
        Load(before);
        EXPECT_FALSE(AdminPassword::WriteHash(path_, hash)) << hash;
        EXPECT_EQ(FileText(), before) << hash;
    }
    // A file in a folder that does not exist cannot be written, so the call answers false.
    EXPECT_FALSE(AdminPassword::WriteHash(folder_.path() + "/no/such/folder/KIV_Status.ini", kOpensslSha512));
}

} // namespace
