#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Typed reads of one settings file (see ProfileFile for its rules). A value
// is present when it has at least one character: an absent key and a key
// with an empty value both leave the caller's output, its default, as it
// was. The object only names the file; it reads the file afresh on every
// call and never writes it.
class mIniFile {
public:
    explicit mIniFile(std::string path);

    const std::string& Path() const { return path_; }

    // The value, cut to its first 511 characters; true if present.
    bool GetString(std::string_view section, std::string_view key, std::string& text) const;

    // The value whole, however long; true if present.
    bool GetWholeString(std::string_view section, std::string_view key, std::string& text) const;

    // The value read as a decimal integer (leading blanks skipped, optional
    // sign, digits up to the first other character; 0 when it does not start
    // with a number); true if present.
    bool GetInt(std::string_view section, std::string_view key, std::int32_t& value) const;

    // The value read as a decimal real number in the same way; true if present.
    bool GetReal(std::string_view section, std::string_view key, double& value) const;

    // The section's keys and values in file order (first occurrence of each
    // key, values whole, empty values included); empty when absent.
    std::vector<std::pair<std::string, std::string>> GetSection(std::string_view section) const;

private:
    std::string path_;
};
