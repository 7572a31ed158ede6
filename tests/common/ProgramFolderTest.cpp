/*
 * Checks GetFolderOf, which keeps a path up to and including its last slash. It also checks that
 * GetModulePath names the running test binary by absolute path, and that GetProgramFolder is that
 * path's folder whatever the working directory.
 */
#include "ProgramFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(ProgramFolder, FolderOfAPath)
{
    struct Case {
        const char* path;
        const char* folder;
    };
    // No slash gives an empty folder; a trailing slash keeps the whole path; "//x" keeps both
    // slashes.
    const Case cases[] = {
        {"/opt/kiv/KIV", "/opt/kiv/"}, {"/KIV", "/"},    {"KIV", ""},          {"", ""},
        {"/opt/kiv/", "/opt/kiv/"},   {"a/b", "a/"},    {"//x", "//"},        {"./KIV.ini", "./"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetFolderOf(c.path), c.folder) << "path \"" << c.path << "\"";
}

TEST(ProgramFolder, NamesTheRunningProgram)
{
    const std::string module = GetModulePath();
    ASSERT_FALSE(module.empty());
    EXPECT_EQ(module.front(), '/');
    struct stat info {};
    ASSERT_EQ(::stat(module.c_str(), &info), 0) << module;
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(std::filesystem::path(module).filename(), "kiv_common_tests");

    const std::string folder = GetProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_EQ(folder + "kiv_common_tests", module);
}

TEST(ProgramFolder, DoesNotDependOnTheWorkingDirectory)
{
    const std::string folder = GetProgramFolder();
    const std::filesystem::path previous = std::filesystem::current_path();
    // The working directory is restored before the comparison, so a failure cannot leave later
    // tests in "/".
    ASSERT_EQ(::chdir("/"), 0);
    const std::string fromRoot = GetProgramFolder();
    std::filesystem::current_path(previous);
    EXPECT_EQ(fromRoot, folder);
}

} // namespace
