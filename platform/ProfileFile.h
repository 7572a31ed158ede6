#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

// Reads and writes one settings file in the private-profile layout:
//
//   ; comment            (a line starting with ';' or '#' never matches)
//   [Section]
//   Key=Value
//
// Section and key names match without regard to ASCII case; blanks (spaces,
// tabs) around names and values are dropped, and a value enclosed in one pair
// of double quotes is read without them. The first occurrence of a key wins;
// a section that appears twice is read as one. Lines may end in LF or CR LF.
// A leading UTF-8 byte-order mark is skipped. A missing or unreadable file
// reads as empty.
//
// Writes change only the lines concerned and keep every other byte of the
// file. Each write builds the new text in "<path>.tmp", flushes it to disk
// and renames it over the file, so readers and crashes see either the old or
// the new file, never a torn one; the file's permission bits (and, where
// allowed, its owner) are kept. Writers in this process are serialised, and
// across processes an flock on the file's folder serialises writers of files
// in that folder. A symbolic link to the file is followed and the link kept.
class ProfileFile {
public:
    using Pairs = std::vector<std::pair<std::string, std::string>>;

    explicit ProfileFile(std::string path);

    const std::string& Path() const { return path_; }

    // The value of the key, or nullopt when the file, section or key is
    // absent. A key with an empty value gives the empty text.
    std::optional<std::string> ReadString(std::string_view section, std::string_view key) const;

    // The section's keys and values in file order, the first occurrence of
    // each key only; empty when the section is absent.
    Pairs ReadSection(std::string_view section) const;

    // Sets the key's value: changes the value on the key's line, or adds the
    // key after the last key of its section, or adds the section with the key
    // at the end of the file (creating the file if need be). A value with
    // blanks at either end, or one enclosed in double quotes, is written in
    // quotes so that it reads back as given. Fails with invalid_argument for
    // an empty name, a section name containing ']', a key name containing '='
    // or starting with '[', ';' or '#', and any text containing CR or LF.
    std::error_code WriteString(std::string_view section, std::string_view key, std::string_view value);

    // Removes the key's line (every line of it, should the key be repeated
    // in the section). An absent key or file is success.
    std::error_code DeleteKey(std::string_view section, std::string_view key);

private:
    std::string path_;
};
