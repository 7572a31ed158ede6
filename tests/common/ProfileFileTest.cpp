/*
 * Tests ProfileFile, a reader and writer for sectioned "key=value" profile files, against real
 * files on disk. The fixture gives each test its own fresh folder and a path to a profile inside
 * it. Its helpers write and read raw bytes, so each expectation compares exact file content, line
 * endings included. The tests cover read rules under LF and CR LF, edits that touch only the
 * affected lines, and input rejected before anything is written. They also cover file creation,
 * permission bits, symbolic links, failed writes, and writers in several threads and processes.
 */
#include "ProfileFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class ProfileFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the XXXXXX in place, so the pattern must be a writable array; each
        // test thus gets a folder no other test or run shares.
        char pattern[] = "/tmp/kiv-profile-XXXXXX";
        // A fatal failure here stops the test before its body can use a path in a folder that was
        // never made.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
        path_ = folder_ + "/KIV.ini";
    }
    void TearDown() override
    {
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    void WriteText(const std::string& text) const
    {
        // Binary mode and truncation put the given bytes in the file exactly, with no newline
        // translation and nothing left from an earlier loop case.
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::string ReadText() const
    {
        // A missing or unreadable file gives empty text here, so comparisons against expected
        // content still run.
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool Exists(const std::string& path) const
    {
        // lstat rather than stat, so a symbolic link or a leftover entry counts as existing even
        // when nothing lies behind it.
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0;
    }

    std::string folder_;
    std::string path_;
};

// Each line exercises one read rule: a key before any section, blanks around names and values,
// full and half quotes, an empty value, duplicates differing in case, ';' and '#' comments, a line
// without '=', '=' inside a value, tabs, a header with inner blanks, a repeated header in other
// case, and a last line without a line ending.
const char* const kRulesText =
    "; a comment before any section\n"
    "Orphan=before any section\n"
    "[KIV]\n"
    "Port=3002\n"
    "  Spaced   =   padded value   \n"
    "Quoted=\" keep blanks \"\n"
    "Half=\"only left\n"
    "Empty=\n"
    "Dup=first\n"
    "dup=second\n"
    ";Commented=yes\n"
    "  #Hashed=yes\n"
    "NoEquals\n"
    "Inner=a=b\n"
    "Two quotes=\"a\" and \"b\"\n"
    "\tTabbed\t=\tx\t\n"
    "[ Spaced Section ]\n"
    "Key=in spaced\n"
    "[kiv]\n"
    "Late=from the repeated header\n"
    "Dup=third\n"
    "[Other]\n"
    "Port=9\n"
    "Last=no line ending";

struct ReadCase {
    const char* section;
    const char* key;
    // std::nullopt means the key must read as absent.
    std::optional<std::string> expected;
};

// Section and key match ignoring case and edge blanks. The first duplicate wins, so Dup is "first"
// despite dup=second and Dup=third. Lines under the repeated [kiv] header join KIV, which is how
// Late is found. Only a full outer pair of quotes is stripped. Orphan belongs to no section.
const ReadCase kReadCases[] = {
    {"KIV", "Port", "3002"},
    {"kiv", "PORT", "3002"},
    {" KIV ", " Port ", "3002"},
    {"KIV", "Spaced", "padded value"},
    {"KIV", "Quoted", " keep blanks "},
    {"KIV", "Half", "\"only left"},
    {"KIV", "Empty", ""},
    {"KIV", "Dup", "first"},
    {"KIV", "Commented", std::nullopt},
    {"KIV", ";Commented", std::nullopt},
    {"KIV", "#Hashed", std::nullopt},
    {"KIV", "NoEquals", std::nullopt},
    {"KIV", "Inner", "a=b"},
    {"KIV", "Two quotes", "a\" and \"b"},
    {"KIV", "Tabbed", "x"},
    {"Spaced Section", "key", "in spaced"},
    {"KIV", "Late", "from the repeated header"},
    {"Other", "Port", "9"},
    {"Other", "Last", "no line ending"},
    {"Other", "Late", std::nullopt},
    {"KIV", "Orphan", std::nullopt},
    {"Missing", "Port", std::nullopt},
    {"KIV", "Missing", std::nullopt},
};

// Puts a CR before every LF; a last line without LF gets none, e.g. "a\nb" becomes "a\r\nb".
std::string WithCrLf(const std::string& text)
{
    std::string result;
    for (char c : text) {
        if (c == '\n')
            result += '\r';
        result += c;
    }
    return result;
}

TEST_F(ProfileFileTest, ReadsByTheProfileRules)
{
    // Both endings must yield the same values, so a CR never ends up in a value (Port stays
    // "3002", not "3002\r").
    for (const bool crlf : {false, true}) {
        WriteText(crlf ? WithCrLf(kRulesText) : std::string(kRulesText));
        const ProfileFile file(path_);
        for (const auto& c : kReadCases)
            EXPECT_EQ(file.ReadString(c.section, c.key), c.expected)
                << "[" << c.section << "] " << c.key << (crlf ? " (CR LF)" : " (LF)");
    }
}

TEST_F(ProfileFileTest, ReadsASectionInFileOrder)
{
    WriteText(WithCrLf(kRulesText));
    // Pairs come in file order with names spelled as in the file. Only the first Dup appears.
    // Commented lines and NoEquals are left out. Late, from the repeated header, comes last.
    const ProfileFile::Pairs expected = {
        {"Port", "3002"},       {"Spaced", "padded value"}, {"Quoted", " keep blanks "},
        {"Half", "\"only left"}, {"Empty", ""},              {"Dup", "first"},
        {"Inner", "a=b"},       {"Two quotes", "a\" and \"b"}, {"Tabbed", "x"},
        {"Late", "from the repeated header"},
    };
    // The section is asked for in lower case, although the first header reads [KIV].
    EXPECT_EQ(ProfileFile(path_).ReadSection("kiv"), expected);
    EXPECT_TRUE(ProfileFile(path_).ReadSection("Missing").empty());
}

// Neither a missing path nor a folder may raise an error on read; both read as empty.
TEST_F(ProfileFileTest, MissingOrUnreadableFileReadsAsEmpty)
{
    const ProfileFile missing(path_);
    EXPECT_EQ(missing.ReadString("KIV", "Port"), std::nullopt);
    EXPECT_TRUE(missing.ReadSection("KIV").empty());

    const ProfileFile folder(folder_); // a directory cannot be read as a file
    EXPECT_EQ(folder.ReadString("KIV", "Port"), std::nullopt);
    EXPECT_TRUE(folder.ReadSection("KIV").empty());
}

// The case writes before, applies one edit and requires the file to equal after byte for byte.
struct EditCase {
    const char* name;
    const char* before;
    bool remove; // DeleteKey instead of WriteString
    const char* section;
    const char* key;
    const char* value;
    const char* after;
};

// An edit keeps the line text up to the old value and drops blanks after it ("  X = 1   " becomes
// "  X = 22"). A new key goes straight after the section's last key line, or after the header when
// the section has none. That puts it ahead of blank lines and comments leading into the next
// section. The file's own line ending is reused, and a missing final line ending stays missing.
// Delete removes every case-insensitive match within the section. A byte-order mark before the
// first header is kept.
const EditCase kEditCases[] = {
    {"change a value", "[A]\nx=1\ny=2\n", false, "A", "y", "3", "[A]\nx=1\ny=3\n"},
    {"change keeps spelling, blanks and comments", "; c\n[a]\n  X = 1   \n; tail\n", false, "A", "x", "22",
     "; c\n[a]\n  X = 22\n; tail\n"},
    {"change under CR LF", "[A]\r\nx=1\r\ny=2\r\n", false, "A", "x", "5", "[A]\r\nx=5\r\ny=2\r\n"},
    {"change the last line without a line ending", "[A]\nx=1", false, "A", "x", "2", "[A]\nx=2"},
    {"change only the first of duplicates", "[A]\nk=1\nk=2\n", false, "A", "k", "3", "[A]\nk=3\nk=2\n"},
    {"change in a section whose header differs in case", "[kiv]\nPort=1\n", false, "KIV", "PORT", "2",
     "[kiv]\nPort=2\n"},
    {"change to an empty value", "[A]\nk=1\n", false, "A", "k", "", "[A]\nk=\n"},
    {"add after the section's last key", "[A]\nx=1\n\n; B follows\n[B]\nz=0\n", false, "A", "y", "2",
     "[A]\nx=1\ny=2\n\n; B follows\n[B]\nz=0\n"},
    {"add to a section without keys", "[A]\n[B]\n", false, "A", "k", "v", "[A]\nk=v\n[B]\n"},
    {"add to a section ending the file without a line ending", "[A]\nx=1", false, "A", "y", "2",
     "[A]\nx=1\ny=2"},
    {"add under CR LF", "[A]\r\nx=1\r\n[B]\r\n", false, "A", "y", "2", "[A]\r\nx=1\r\ny=2\r\n[B]\r\n"},
    {"commented key does not count", "[A]\n;k=1\n", false, "A", "k", "2", "[A]\nk=2\n;k=1\n"},
    {"same key in another section is left alone", "[A]\nk=1\n[B]\n", false, "B", "k", "2",
     "[A]\nk=1\n[B]\nk=2\n"},
    {"add a section at the end", "[A]\nx=1\n", false, "B", "k", "v", "[A]\nx=1\n[B]\nk=v\n"},
    {"add a section after a last line without a line ending", "[A]\nx=1", false, "B", "k", "v",
     "[A]\nx=1\n[B]\nk=v\n"},
    {"add a section under CR LF", "; c\r\n[A]\r\nx=1\r\n", false, "B", "k", "v",
     "; c\r\n[A]\r\nx=1\r\n[B]\r\nk=v\r\n"},
    {"add to an empty file", "", false, "A", "k", "v", "[A]\nk=v\n"},
    {"value with edge blanks is quoted", "[A]\n", false, "A", "k", " v ", "[A]\nk=\" v \"\n"},
    {"quoted value is quoted again", "[A]\n", false, "A", "k", "\"q\"", "[A]\nk=\"\"q\"\"\n"},
    {"names are written without edge blanks", "", false, " A ", " k ", "v", "[A]\nk=v\n"},
    {"delete a key", "[A]\nx=1\ny=2\nz=3\n", true, "A", "y", "", "[A]\nx=1\nz=3\n"},
    {"delete under CR LF", "[A]\r\nx=1\r\ny=2\r\n", true, "a", "X", "", "[A]\r\ny=2\r\n"},
    {"delete only in its section", "[A]\nk=1\n[B]\nk=2\n", true, "B", "k", "", "[A]\nk=1\n[B]\n"},
    {"delete every line of a repeated key", "[A]\nk=1\nx=0\nK=2\n", true, "A", "k", "", "[A]\nx=0\n"},
    {"delete the last line without a line ending", "[A]\nx=1\ny=2", true, "A", "y", "", "[A]\nx=1\n"},
    {"byte-order mark is kept", "\xEF\xBB\xBF[A]\r\nx=1\r\n", false, "a", "x", "2", "\xEF\xBB\xBF[A]\r\nx=2\r\n"},
    {"delete under a byte-order mark", "\xEF\xBB\xBF[A]\nx=1\n", true, "A", "x", "",
     "\xEF\xBB\xBF[A]\n"},
    {"delete an absent key", "; c\n[A]\nx=1\n", true, "A", "y", "", "; c\n[A]\nx=1\n"},
    {"delete keeps a commented key", "[A]\n;k=1\nk=2\n", true, "A", "k", "", "[A]\n;k=1\n"},
};

TEST_F(ProfileFileTest, WritesChangeOnlyTheirLine)
{
    for (const auto& c : kEditCases) {
        WriteText(c.before);
        ProfileFile file(path_);
        // A false error_code means success.
        const std::error_code error = c.remove ? file.DeleteKey(c.section, c.key)
                                               : file.WriteString(c.section, c.key, c.value);
        EXPECT_FALSE(error) << c.name << ": " << error.message();
        EXPECT_EQ(ReadText(), c.after) << c.name;
        const std::optional<std::string> expected =
            c.remove ? std::nullopt : std::optional<std::string>(c.value);
        // The same object must read its own edit back; deleted keys read as absent.
        EXPECT_EQ(file.ReadString(c.section, c.key), expected) << c.name;
        // Every edit must leave no temporary file next to the profile.
        EXPECT_FALSE(Exists(path_ + ".tmp")) << c.name;
    }
}

TEST_F(ProfileFileTest, WrittenValuesReadBackAsGiven)
{
    // Values that could be mistaken for syntax: edge blanks, quotes, '=', ';', a header-like
    // "[x]". Quoting on write must undo exactly what the read rules strip.
    const char* const values[] = {"",      "plain", " lead", "trail ", "\"q\"", "\"",      "\"\"",
                                  "a=b",   "x;y",   "\"half", "tab\t",  "  ",    "[x]",     "1.2.3.4,3100,ON"};
    ProfileFile file(path_);
    for (const char* value : values) {
        // Every value rewrites the same key, so the loop stops at the first failure instead of
        // testing on a file in an unknown state.
        ASSERT_FALSE(file.WriteString("S", "k", value)) << "\"" << value << "\"";
        EXPECT_EQ(file.ReadString("S", "k"), std::string(value)) << "\"" << value << "\"";
    }
}

TEST_F(ProfileFileTest, RejectsNamesAndValuesThatWouldCorruptTheFile)
{
    struct BadCase {
        const char* section;
        const char* key;
        const char* value;
    };
    // Rejected names include an empty or blank section, and a section holding ']' or a newline.
    // Keys may not be empty, hold '=' or CR, or start with '[', ';' or '#'. Values may not hold CR
    // or LF.
    const BadCase cases[] = {
        {"", "k", "v"},   {"  ", "k", "v"},  {"a]b", "k", "v"},  {"a\nb", "k", "v"}, {"A", "", "v"},
        {"A", "a=b", "v"}, {"A", "[k", "v"}, {"A", ";k", "v"},   {"A", "#k", "v"},   {"A", "k\r", "v"},
        {"A", "k", "a\nb"}, {"A", "k", "a\rb"},
    };
    const std::string before = "[A]\nk=1\n";
    WriteText(before);
    ProfileFile file(path_);
    for (const auto& c : cases) {
        const std::string name = std::string("[") + c.section + "] " + c.key + "=" + c.value;
        EXPECT_EQ(file.WriteString(c.section, c.key, c.value), std::errc::invalid_argument) << name;
        // DeleteKey takes no value, so it is checked only for cases whose fault lies in the
        // section or key; the bad-value cases would be valid deletes.
        if (std::string_view(c.value) == "v") {
            EXPECT_EQ(file.DeleteKey(c.section, c.key), std::errc::invalid_argument) << name;
        }
        // A rejected call must not touch the file at all.
        EXPECT_EQ(ReadText(), before) << name;
    }
}

// Deleting from a missing file succeeds without creating it; writing creates it with the header
// and the key.
TEST_F(ProfileFileTest, WriteCreatesAMissingFileAndDeleteDoesNot)
{
    ProfileFile file(path_);
    EXPECT_FALSE(file.DeleteKey("A", "k"));
    EXPECT_FALSE(Exists(path_));
    EXPECT_FALSE(file.WriteString("A", "k", "v"));
    EXPECT_EQ(ReadText(), "[A]\nk=v\n");
}

TEST_F(ProfileFileTest, WriteKeepsPermissionBits)
{
    // Replacing the file must carry the permission bits over; the 07777 mask drops the file-type
    // bits before comparing.
    for (const mode_t mode : {mode_t{0640}, mode_t{0600}, mode_t{0664}}) {
        WriteText("[A]\nk=1\n");
        ASSERT_EQ(::chmod(path_.c_str(), mode), 0);
        ASSERT_FALSE(ProfileFile(path_).WriteString("A", "k", "2"));
        struct stat info {};
        ASSERT_EQ(::stat(path_.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, mode) << std::oct << mode;
    }
}

// The write must replace the link's target, not the link itself; ReadText follows the link to
// check the new content.
TEST_F(ProfileFileTest, WriteThroughASymbolicLinkKeepsTheLink)
{
    const std::string target = folder_ + "/real.ini";
    {
        std::ofstream out(target, std::ios::binary);
        out << "[A]\nk=1\n";
    }
    ASSERT_EQ(::symlink(target.c_str(), path_.c_str()), 0);
    ASSERT_FALSE(ProfileFile(path_).WriteString("A", "k", "2"));
    struct stat info {};
    ASSERT_EQ(::lstat(path_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(ReadText(), "[A]\nk=2\n");
}

TEST_F(ProfileFileTest, FailedWriteLeavesTheOriginalIntact)
{
    const std::string before = "; keep me\n[A]\nk=1\n";
    WriteText(before);
    // The temp file's place is taken by a directory: the write cannot start.
    const std::string temp = path_ + ".tmp";
    // A folder where the temporary file would go makes every write fail. DeleteKey of a present
    // key fails too, so deletes also go through the temporary file.
    ASSERT_EQ(::mkdir(temp.c_str(), 0700), 0);
    ProfileFile file(path_);
    EXPECT_TRUE(file.WriteString("A", "k", "2"));
    EXPECT_TRUE(file.DeleteKey("A", "k"));
    EXPECT_EQ(ReadText(), before);
    struct stat info {};
    ASSERT_EQ(::stat(temp.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode)); // not ours to remove
    ASSERT_EQ(::rmdir(temp.c_str()), 0);
    // Once the obstacle is gone, the same object writes normally.
    EXPECT_FALSE(file.WriteString("A", "k", "2"));
    EXPECT_EQ(ReadText(), "; keep me\n[A]\nk=2\n");

    // A file that cannot be read is never replaced.
    ProfileFile folder(folder_);
    // The folder path cannot be read, so the write fails and the folder stays in place.
    EXPECT_TRUE(folder.WriteString("A", "k", "v"));
    EXPECT_TRUE(std::filesystem::is_directory(folder_));

    // Nor can a file in a missing folder be written.
    ProfileFile nowhere(folder_ + "/missing/KIV.ini");
    // The write fails and no missing folder is created on the way.
    EXPECT_TRUE(nowhere.WriteString("A", "k", "v"));
    EXPECT_FALSE(Exists(folder_ + "/missing"));
}

TEST_F(ProfileFileTest, ConcurrentWritersLoseNoUpdate)
{
    // Each writer thread uses its own ProfileFile, so updates are kept only if writes are
    // serialized across objects, not just within one.
    WriteText("[Stable]\nkey=yes\n");
    constexpr int kThreads = 6;
    constexpr int kKeys = 15;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([this, t] {
            ProfileFile file(path_);
            for (int k = 0; k < kKeys; ++k) {
                const std::string key = "T" + std::to_string(t) + "K" + std::to_string(k);
                // Keys are unique per thread, so a key missing at the end points to an update lost
                // to another thread's rewrite.
                EXPECT_FALSE(file.WriteString("Work", key, "v" + std::to_string(k)));
                // Every other key is rewritten and one in three deleted again.
                if (k % 2 == 0) {
                    EXPECT_FALSE(file.WriteString("Work", key, "w" + std::to_string(k)));
                }
                if (k % 3 == 0) {
                    EXPECT_FALSE(file.DeleteKey("Work", key));
                }
            }
        });
    // A reader meanwhile always finds a whole file.
    std::atomic<bool> writing{true};
    std::thread reader([this, &writing] {
        ProfileFile file(path_);
        // The Stable key must read "yes" on every pass; a half-written or missing file would break
        // that. A fatal failure only leaves this lambda.
        for (int i = 0; writing; ++i)
            ASSERT_EQ(file.ReadString("Stable", "key"), std::string("yes")) << "read " << i;
    });
    for (auto& writer : writers)
        writer.join();
    // Cleared only after all writers joined, so the reader spans the whole writing period.
    writing = false;
    reader.join();

    ProfileFile file(path_);
    for (int t = 0; t < kThreads; ++t)
        for (int k = 0; k < kKeys; ++k) {
            const std::string key = "T" + std::to_string(t) + "K" + std::to_string(k);
            // Expected final state per key: k divisible by 3 is deleted; an even k ends as "w";
            // others stay "v". E.g. K4 is "w4", K5 is "v5", K6 is absent.
            std::optional<std::string> expected;
            if (k % 3 != 0)
                expected = (k % 2 == 0 ? "w" : "v") + std::to_string(k);
            EXPECT_EQ(file.ReadString("Work", key), expected) << key;
        }
    EXPECT_EQ(file.ReadString("Stable", "key"), std::string("yes"));
}

TEST_F(ProfileFileTest, WritersInSeveralProcessesLoseNoUpdate)
{
    constexpr int kProcesses = 4;
    constexpr int kKeys = 10;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        // Forked children share the file but no memory, so this checks serialization between
        // processes.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ProfileFile file(path_);
            int failures = 0;
            for (int k = 0; k < kKeys; ++k)
                failures += file.WriteString("Work", "P" + std::to_string(p) + "K" + std::to_string(k), "v") ? 1 : 0;
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // 4 processes times 10 distinct keys: all 40 must survive.
    EXPECT_EQ(ProfileFile(path_).ReadSection("Work").size(), std::size_t{kProcesses * kKeys});
}

} // namespace
