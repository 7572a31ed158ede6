/*
 * Tests mIniFile's readers against a file written fresh in a temporary folder before each test and
 * removed after it. The file uses CRLF line ends. It has a KIV section with empty, padded,
 * non-numeric, fractional and over-long values, and a Devices section. The tests show that section
 * names match regardless of case and that an empty value counts as absent and keeps the default.
 * They also show numbers are read from their leading part, GetString keeps 511 characters while
 * GetWholeString keeps all, and a missing file leaves every default.
 */
#include "mIniFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

class mIniFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X's in place, so pattern holds the real folder name afterwards.
        // ASSERT stops the test if the folder cannot be made.
        char pattern[] = "/tmp/kiv-ini-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
        path_ = folder_ + "/KIV.ini";
        // Binary mode writes the CRLF ends as they are on every platform, so the reader must strip
        // the carriage returns itself.
        std::ofstream out(path_, std::ios::binary);
        // LONG holds 600 characters and EXACT 511. COM5 has spaces around the equals sign and a
        // quoted value. The lower-case com1 repeats COM1 with another value.
        out << "[KIV]\r\n"
            << "PORT=\r\n"
            << "ABCPORT=abc\r\n"
            << "SPACEDPORT=   3100   \r\n"
            << "NEGATIVE=-12\r\n"
            << "PERIOD=2.5s\r\n"
            << "LONG=" << Long(600) << "\r\n"
            << "EXACT=" << Long(511) << "\r\n"
            << "[Devices]\r\n"
            << "COM1=/dev/ttyS0\r\n"
            << "COM5 = \"/dev/serial/by-id/usb-adapter\"\r\n"
            << "COM7=\r\n"
            << "com1=/dev/ignored\r\n";
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // Letters a to z repeat, so any cut shows as a plain prefix: Long(28) is the alphabet followed
    // by "ab".
    static std::string Long(std::size_t length)
    {
        std::string text;
        for (std::size_t i = 0; i < length; ++i)
            text += static_cast<char>('a' + i % 26);
        return text;
    }

    std::string folder_;
    std::string path_;
};

TEST_F(mIniFileTest, IntegerReads)
{
    struct Case {
        const char* key;
        bool present;
        std::int32_t expected; // the default 3002 when not present
    };
    // "abc" reads as 0 but still counts as present, padded "3100" reads as 3100, and "2.5s" reads
    // as 2, stopping at the point. The empty PORT counts as absent.
    const Case cases[] = {
        {"PORT", false, 3002},      {"ABCPORT", true, 0},  {"SPACEDPORT", true, 3100},
        {"NEGATIVE", true, -12},    {"PERIOD", true, 2},   {"MISSING", false, 3002},
    };
    const mIniFile ini(path_);
    for (const auto& c : cases) {
        std::int32_t value = 3002;
        EXPECT_EQ(ini.GetInt("KIV", c.key, value), c.present) << c.key;
        EXPECT_EQ(value, c.expected) << c.key;
    }
}

TEST_F(mIniFileTest, RealReads)
{
    struct Case {
        const char* key;
        bool present;
        double expected; // the default 30.0 when not present
    };
    const Case cases[] = {
        {"PERIOD", true, 2.5}, {"SPACEDPORT", true, 3100.0}, {"ABCPORT", true, 0.0},
        {"PORT", false, 30.0}, {"MISSING", false, 30.0},
    };
    const mIniFile ini(path_);
    for (const auto& c : cases) {
        double value = 30.0;
        // The lower-case "kiv" still finds the [KIV] section.
        EXPECT_EQ(ini.GetReal("kiv", c.key, value), c.present) << c.key;
        EXPECT_DOUBLE_EQ(value, c.expected) << c.key;
    }
}

TEST_F(mIniFileTest, StringReads)
{
    const mIniFile ini(path_);
    std::string text = "default";
    EXPECT_FALSE(ini.GetString("KIV", "PORT", text));
    EXPECT_EQ(text, "default");
    EXPECT_FALSE(ini.GetString("KIV", "MISSING", text));
    EXPECT_EQ(text, "default");
    EXPECT_TRUE(ini.GetString("KIV", "SPACEDPORT", text));
    EXPECT_EQ(text, "3100");

    // The 600-character value comes back cut to 511, identical to the 511-character one.
    // GetWholeString returns all 600.
    EXPECT_TRUE(ini.GetString("KIV", "LONG", text));
    EXPECT_EQ(text, Long(511));
    EXPECT_TRUE(ini.GetString("KIV", "EXACT", text));
    EXPECT_EQ(text, Long(511));
    EXPECT_TRUE(ini.GetWholeString("KIV", "LONG", text));
    EXPECT_EQ(text, Long(600));
    text = "default";
    // GetWholeString also treats an empty value as absent and leaves the default.
    EXPECT_FALSE(ini.GetWholeString("KIV", "PORT", text));
    EXPECT_EQ(text, "default");
}

TEST_F(mIniFileTest, SectionReads)
{
    const mIniFile ini(path_);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"COM1", "/dev/ttyS0"}, {"COM5", "/dev/serial/by-id/usb-adapter"}, {"COM7", ""}};
    EXPECT_EQ(ini.GetSection("devices"), expected);
    EXPECT_TRUE(ini.GetSection("Missing").empty());
}

TEST_F(mIniFileTest, MissingFileKeepsEveryDefault)
{
    // The file is never created, so every reader must return false and keep its default.
    const mIniFile ini(folder_ + "/absent.ini");
    std::int32_t port = 3002;
    double period = 30.0;
    std::string text = "default";
    EXPECT_FALSE(ini.GetInt("KIV", "SPACEDPORT", port));
    EXPECT_FALSE(ini.GetReal("KIV", "PERIOD", period));
    EXPECT_FALSE(ini.GetString("KIV", "LONG", text));
    EXPECT_EQ(port, 3002);
    EXPECT_EQ(period, 30.0);
    EXPECT_EQ(text, "default");
    EXPECT_TRUE(ini.GetSection("Devices").empty());
}

} // namespace
