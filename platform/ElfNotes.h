#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// Notes (SHT_NOTE sections) of an ELF file, 32 or 64 bit, little-endian.
//
// The file may be any file at all, truncated or hostile: every size and
// offset is checked against the file before it is used, nothing outside the
// file is read, and memory stays bounded (the section header table is read
// only up to kMaxElfSectionTable bytes, each note section only up to
// kMaxElfNoteSection bytes). Notes are looked for through the section
// headers, so a file whose section headers were removed has no notes here.

inline constexpr std::uint64_t kMaxElfSectionTable = 4u << 20;
inline constexpr std::uint64_t kMaxElfNoteSection = 1u << 20;

// Descriptor of the first note, in section order and then in order within a
// section, whose owner name is `owner` and whose type is `type`.
// On failure returns std::nullopt and sets `error`:
//  - the system's error when the file cannot be opened, examined or read
//    (for example no_such_file_or_directory, permission_denied);
//  - is_a_directory for a folder;
//  - executable_format_error for anything that is not a well-formed ELF file
//    of a class and byte order read here: a bad identification, a header,
//    section table, note section or note that does not fit;
//  - value_too_large when a section table or note section is beyond the limits;
//  - no_message_available for a well-formed file without such a note.
// On success `error` is cleared.
std::optional<std::vector<std::uint8_t>> ReadElfNote(const std::string& path, std::string_view owner,
                                                     std::uint32_t type, std::error_code& error);
