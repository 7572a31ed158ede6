#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A fresh folder under the system's temporary folder for the files of one
// test, removed with everything in it when the object goes.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // Empty when the folder could not be made.
    const std::string& path() const { return m_path; }

    // Writes `bytes` to the file `name` in the folder; returns its full path.
    std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const;

    // The whole content of a file; empty when it cannot be read.
    static std::vector<std::uint8_t> ReadAll(const std::string& path);

private:
    std::string m_path;
};
