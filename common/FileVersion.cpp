/*
 * Takes the version note out of a program file and unpacks it. The note's descriptor holds two
 * little-endian version words and a language tag that must match, followed by a zero-terminated
 * description. GetFileVersion makes every check before it writes any output, and the text and
 * own-file functions are built on it.
 */
#include "FileVersion.h"

#include "ElfNotes.h"
#include "ModulePath.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace {

// Owner, type and descriptor layout of the note written by
// cmake/KivVersionNote.cmake.
constexpr std::string_view kNoteOwner = "KIV";
constexpr std::uint32_t kNoteTypeVersion = 1;
// Descriptor offsets: the most significant word, the least significant word, the eight-character
// language tag, then the description.
constexpr std::size_t kMsAt = 0;
constexpr std::size_t kLsAt = 4;
constexpr std::size_t kLanguageAt = 8;
constexpr std::size_t kDescriptionAt = 16;
constexpr std::string_view kLanguage = "040904b0"; // U.S. English, Unicode

std::uint32_t Word(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    // Assembles bytes at..at+3 least significant first, whatever the machine's byte order.
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
           std::uint32_t{bytes[at + 3]} << 24;
}

} // namespace

bool GetFileVersion(const std::string& path, std::uint32_t& ms, std::uint32_t& ls, std::string& description)
{
    std::error_code error;
    const auto note = ReadElfNote(path, kNoteOwner, kNoteTypeVersion, error);
    // A descriptor of 16 bytes or fewer has no room for a single description byte, and this size
    // check also keeps the tag's bytes 8..15 in range.
    if (!note || note->size() <= kDescriptionAt)
        return false;
    const auto* bytes = note->data();
    if (std::string_view(reinterpret_cast<const char*>(bytes + kLanguageAt), kLanguage.size()) != kLanguage)
        return false;
    // The description ends at its zero; a descriptor without one is damaged.
    const auto begin = note->begin() + kDescriptionAt;
    const auto end = std::find(begin, note->end(), std::uint8_t{0});
    if (end == note->end() || end == begin)
        return false;
    ms = Word(*note, kMsAt);
    ls = Word(*note, kLsAt);
    description.assign(begin, end);
    return true;
}

std::string GetFileVersionText(const std::string& path)
{
    std::uint32_t ms = 0;
    std::uint32_t ls = 0;
    std::string description;
    GetFileVersion(path, ms, ls, description);
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>(ms >> 16), static_cast<int>(ms & 0xFFFF),
                  static_cast<int>(ls >> 16), static_cast<int>(ls & 0xFFFF));
    return text;
}

bool GetOwnVersion(std::uint32_t& ms, std::uint32_t& ls)
{
    std::string description;
    return GetFileVersion(ReadModulePath(), ms, ls, description);
}

std::string GetOwnVersionText()
{
    return GetFileVersionText(ReadModulePath());
}
