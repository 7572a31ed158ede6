/*
 * Makes a unique folder under the system temporary folder for one test and deletes it with its
 * contents on destruction. Files inside are written and read as raw bytes.
 */
#include "ScratchFolder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

ScratchFolder::ScratchFolder()
{
    std::error_code error;
    // On an error from either call, m_path stays empty, and the destructor then removes nothing.
    std::string pattern = (std::filesystem::temp_directory_path(error) / "kiv-test-XXXXXX").string();
    if (!error && ::mkdtemp(pattern.data()) != nullptr)
        m_path = pattern;
}

ScratchFolder::~ScratchFolder()
{
    if (!m_path.empty()) {
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
    }
}

std::string ScratchFolder::Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const
{
    const std::string file = m_path + "/" + name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return file;
}

std::vector<std::uint8_t> ScratchFolder::ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
