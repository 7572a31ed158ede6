#pragma once

#include <cstdint>
#include <string>

// Version information of a program file, from the version note that
// kiv_add_version_note() (cmake/KivVersionNote.cmake) writes into each of our
// programs at build time.
//
// A file version is two words: the most significant word is
// major << 16 | minor, the least significant word build << 16 | revision.
// Only a note for language and code page "040904b0" with a non-empty
// description counts; any other file has no version information.

// Reads the version words and the description of the program file at `path`.
// Returns false, leaving every output untouched, when the file has no
// version information or cannot be read.
bool GetFileVersion(const std::string& path, std::uint32_t& ms, std::uint32_t& ls, std::string& description);

// "%d.%d.%d.%d" of the file's version: major, minor, build, revision.
// A file without version information gives "0.0.0.0".
std::string GetFileVersionText(const std::string& path);

// GetFileVersion() of the running program's own file, description dropped.
bool GetOwnVersion(std::uint32_t& ms, std::uint32_t& ls);

// GetFileVersionText() of the running program's own file.
std::string GetOwnVersionText();
