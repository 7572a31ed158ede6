#include "FileVersion.h"

#include "ElfNotes.h"
#include "ModulePath.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <elf.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Sentinel outputs that no real version holds, so a failing call that wrote to its outputs is
// caught.
constexpr std::uint32_t kUntouchedMs = 0xDEADBEEF;
constexpr std::uint32_t kUntouchedLs = 0xFEEDF00D;
const std::string kUntouchedDescription = "untouched";

// Expects `path` to have no version information: GetFileVersion fails and
// leaves its outputs alone, and the text is "0.0.0.0".
void ExpectNoVersion(const std::string& path, const std::string& label)
{
    std::uint32_t ms = kUntouchedMs;
    std::uint32_t ls = kUntouchedLs;
    std::string description = kUntouchedDescription;
    EXPECT_FALSE(GetFileVersion(path, ms, ls, description)) << label;
    EXPECT_EQ(ms, kUntouchedMs) << label;
    EXPECT_EQ(ls, kUntouchedLs) << label;
    EXPECT_EQ(description, kUntouchedDescription) << label;
    EXPECT_EQ(GetFileVersionText(path), "0.0.0.0") << label;
}

TEST(FileVersion, ReadsVersionAndDescription)
{
    std::uint32_t ms = 0;
    std::uint32_t ls = 0;
    std::string description;
    ASSERT_TRUE(GetFileVersion(KIV_FIXTURE_VERSIONED, ms, ls, description));
    // The high 16 bits of each word hold the first part and the low 16 bits the second.
    EXPECT_EQ(ms, 1u * 65536 + 2);
    EXPECT_EQ(ls, 3u * 65536 + 4);
    EXPECT_EQ(description, "KIV version fixture");
    EXPECT_EQ(GetFileVersionText(KIV_FIXTURE_VERSIONED), "1.2.3.4");
}

TEST(FileVersion, GermanBlockAloneIsNoVersion)
{
    // The note is there and well-formed; only its language is not looked at.
    std::error_code error;
    const auto note = ReadElfNote(KIV_FIXTURE_GERMAN, "KIV", 1, error);
    ASSERT_TRUE(note) << error.message();
    ASSERT_GT(note->size(), 16u);
    // In the descriptor returned by ReadElfNote, bytes 8 to 16 hold the language text of the
    // block.
    EXPECT_EQ(std::string(note->begin() + 8, note->begin() + 16), "040704b0");
    ExpectNoVersion(KIV_FIXTURE_GERMAN, "German block");
}

TEST(FileVersion, FilesWithoutVersionInformation)
{
    ScratchFolder folder;
    ASSERT_FALSE(folder.path().empty());
    // Each case must fail the same way, whether the file is missing, empty, not ELF or a folder.
    const struct {
        const char* name;
        std::string path;
    } cases[] = {
        {"program without a note", KIV_FIXTURE_PLAIN},
        {"missing file", folder.path() + "/missing"},
        {"empty file", folder.Write("empty", {})},
        {"text file", folder.Write("KIV.ini", Bytes{'[', 'K', 'I', 'V', ']', '\n'})},
        {"folder", folder.path()},
    };
    for (const auto& c : cases)
        ExpectNoVersion(c.path, c.name);
}

TEST(FileVersion, KivProgramCarriesTheProjectVersion)
{
    // The project version with its missing parts as 0.
    std::string expected = KIV_PROJECT_VERSION;
    for (auto dots = std::count(expected.begin(), expected.end(), '.'); dots < 3; ++dots)
        expected += ".0";

    std::uint32_t ms = 0;
    std::uint32_t ls = 0;
    std::string description;
    ASSERT_TRUE(GetFileVersion(KIV_PROGRAM_FILE, ms, ls, description));
    EXPECT_EQ(description, "KIV");
    std::ostringstream words;
    // Splits the two words back into four 16-bit parts to compare the raw numbers, not only the
    // text.
    words << (ms >> 16) << '.' << (ms & 0xFFFF) << '.' << (ls >> 16) << '.' << (ls & 0xFFFF);
    EXPECT_EQ(words.str(), expected);
    EXPECT_EQ(GetFileVersionText(KIV_PROGRAM_FILE), expected);
}

TEST(FileVersion, TestProgramItselfHasNoVersion)
{
    // The test program is built without a version note.
    std::error_code error;
    // A missing note is reported as no_message_available, not as a format error.
    EXPECT_EQ(ReadElfNote(ReadModulePath(), "KIV", 1, error), std::nullopt);
    EXPECT_EQ(error, std::make_error_code(std::errc::no_message_available));

    std::uint32_t ms = kUntouchedMs;
    std::uint32_t ls = kUntouchedLs;
    // GetOwnVersion reads the running program, and like GetFileVersion it must leave its outputs
    // alone on failure.
    EXPECT_FALSE(GetOwnVersion(ms, ls));
    EXPECT_EQ(ms, kUntouchedMs);
    EXPECT_EQ(ls, kUntouchedLs);
    EXPECT_EQ(GetOwnVersionText(), "0.0.0.0");
}

TEST(FileVersion, ProgramWithNoteReadsItsOwnVersion)
{
    // The fixture prints "<found> <ms> <ls> <text>" from its own calls.
    FILE* child = ::popen("'" KIV_FIXTURE_VERSIONED "'", "r");
    ASSERT_NE(child, nullptr);
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, child) != nullptr)
        output += buffer;
    EXPECT_EQ(::pclose(child), 0);
    EXPECT_EQ(output, "1 65538 196612 1.2.3.4\n");
}

TEST(FileVersion, TruncatedProgramsHaveNoVersion)
{
    ScratchFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const Bytes program = ScratchFolder::ReadAll(KIV_FIXTURE_VERSIONED);
    ASSERT_GT(program.size(), sizeof(Elf64_Ehdr));
    ASSERT_EQ(program[EI_CLASS], ELFCLASS64);
    Elf64_Ehdr header;
    std::memcpy(&header, program.data(), sizeof header);

    // Every length through the file header and the first note area, the
    // boundaries of the section table, and lengths spread over the rest.
    std::set<std::size_t> cuts;
    // Covers every length up to 1024 bytes, where the file header and the first notes lie.
    for (std::size_t n = 0; n <= 1024 && n < program.size(); ++n)
        cuts.insert(n);
    // Adds about 200 evenly spaced lengths, for example a step of 101 for a 20000-byte file.
    for (std::size_t n = 0; n < program.size(); n += program.size() / 200 + 1)
        cuts.insert(n);
    // Cuts exactly at each section header boundary and one byte before it; the i == e_shnum
    // boundary is the end of the table and is skipped if it equals the file size.
    for (std::size_t i = 0; i <= header.e_shnum; ++i)
        for (const std::size_t delta : {std::size_t{0}, std::size_t{1}})
            if (header.e_shoff + i * header.e_shentsize - delta < program.size())
                cuts.insert(header.e_shoff + i * header.e_shentsize - delta);
    // Drops only the last byte, which is the smallest damage possible.
    cuts.insert(program.size() - 1);

    const std::string path = folder.Write("cut", program);
    // The untouched copy must still read, so later failures come from the cuts alone.
    EXPECT_EQ(GetFileVersionText(path), "1.2.3.4") << "whole copy";
    // Going from the longest cut to the shortest means each resize only shortens the file, so it
    // stays a prefix of the program and never gains zero bytes.
    for (auto it = cuts.rbegin(); it != cuts.rend(); ++it) {
        std::filesystem::resize_file(path, *it);
        const std::string label = "cut at " + std::to_string(*it) + " of " + std::to_string(program.size());
        ExpectNoVersion(path, label);
        // The section table lies at the end, so every cut damages it.
        std::error_code error;
        EXPECT_EQ(ReadElfNote(path, "KIV", 1, error), std::nullopt) << label;
        EXPECT_EQ(error, std::make_error_code(std::errc::executable_format_error)) << label;
    }
}

// Positions of the version note in the 64-bit fixture program.
struct NoteLayout {
    std::size_t entry = 0; // its section header
    std::size_t note = 0;  // the note itself
};

// Walks the section header table of an intact 64-bit program, looks each name up in the section
// name table and records where ".note.kiv.version" lies. Both positions stay 0 when no section has
// that name. No bounds are checked, so the caller must pass the fixture unchanged.
NoteLayout FindVersionNote(const Bytes& program)
{
    NoteLayout layout;
    Elf64_Ehdr header;
    std::memcpy(&header, program.data(), sizeof header);
    Elf64_Shdr names;
    std::memcpy(&names, program.data() + header.e_shoff + header.e_shstrndx * header.e_shentsize, sizeof names);
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr section;
        const std::size_t entry = header.e_shoff + i * header.e_shentsize;
        std::memcpy(&section, program.data() + entry, sizeof section);
        if (std::strcmp(reinterpret_cast<const char*>(program.data() + names.sh_offset + section.sh_name),
                        ".note.kiv.version") == 0) {
            layout.entry = entry;
            layout.note = section.sh_offset;
        }
    }
    return layout;
}

// Writes in host byte order, which is the fixture's own order since it runs on this machine.
void Put32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

void Put64(Bytes& bytes, std::size_t at, std::uint64_t value)
{
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

void Put16(Bytes& bytes, std::size_t at, std::uint16_t value)
{
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

// Patches one field of the header, the note's section header or the note itself. Each damaged
// program must give no version, and the test checks which error ReadElfNote reports for it.
TEST(FileVersion, DamagedProgramsHaveNoVersion)
{
    const Bytes program = ScratchFolder::ReadAll(KIV_FIXTURE_VERSIONED);
    ASSERT_GT(program.size(), sizeof(Elf64_Ehdr));
    ASSERT_EQ(program[EI_CLASS], ELFCLASS64);
    const NoteLayout at = FindVersionNote(program);
    ASSERT_NE(at.entry, 0u);
    const std::size_t shoff = offsetof(Elf64_Ehdr, e_shoff);
    const std::size_t shnum = offsetof(Elf64_Ehdr, e_shnum);
    const std::size_t shentsize = offsetof(Elf64_Ehdr, e_shentsize);
    const std::size_t shOffset = at.entry + offsetof(Elf64_Shdr, sh_offset);
    const std::size_t shSize = at.entry + offsetof(Elf64_Shdr, sh_size);
    const std::size_t shType = at.entry + offsetof(Elf64_Shdr, sh_type);
    // Note layout: owner name size at 0, descriptor size at 4, type at 8 and the 4-byte owner
    // "KIV" plus its zero from 12, so the descriptor starts at 16.
    const std::size_t nameSize = at.note;
    const std::size_t descSize = at.note + 4;
    const std::size_t noteType = at.note + 8;
    const std::size_t desc = at.note + 16;
    const std::uint64_t size = program.size();
    // format means the reader rejects the file as malformed; none means it finds no matching note.
    const auto format = std::make_error_code(std::errc::executable_format_error);
    const auto none = std::make_error_code(std::errc::no_message_available);

    const struct {
        const char* name;
        std::function<void(Bytes&)> damage;
        // A clear error marks damage that ReadElfNote accepts but GetFileVersion must still
        // reject.
        std::error_code error; // of the note reader; clear when it still finds the note
    } cases[] = {
        {"table offset 0", [&](Bytes& b) { Put64(b, shoff, 0); }, none},
        {"table offset at the end", [&](Bytes& b) { Put64(b, shoff, size); }, format},
        {"table offset 1 before the end", [&](Bytes& b) { Put64(b, shoff, size - 1); }, format},
        {"table offset all ones", [&](Bytes& b) { Put64(b, shoff, ~0ull); }, format},
        {"table offset high bit", [&](Bytes& b) { Put64(b, shoff, 1ull << 63); }, format},
        {"section count 65535", [&](Bytes& b) { Put16(b, shnum, 0xFFFF); }, format},
        {"section count 0 (extended, none)", [&](Bytes& b) { Put16(b, shnum, 0); }, none},
        {"entry size 0", [&](Bytes& b) { Put16(b, shentsize, 0); }, format},
        {"entry size 1", [&](Bytes& b) { Put16(b, shentsize, 1); }, format},
        {"entry size 65535", [&](Bytes& b) { Put16(b, shentsize, 0xFFFF); }, format},
        {"note section offset all ones", [&](Bytes& b) { Put64(b, shOffset, ~0ull); }, format},
        {"note section offset at the end", [&](Bytes& b) { Put64(b, shOffset, size); }, format},
        {"note section size all ones", [&](Bytes& b) { Put64(b, shSize, ~0ull); }, format},
        {"note section size of the file", [&](Bytes& b) { Put64(b, shSize, size); }, format},
        {"note section size 4", [&](Bytes& b) { Put64(b, shSize, 4); }, none},
        {"note section no note", [&](Bytes& b) { Put32(b, shType, SHT_PROGBITS); }, none},
        {"owner name size all ones", [&](Bytes& b) { Put32(b, nameSize, 0xFFFFFFFF); }, format},
        {"descriptor size all ones", [&](Bytes& b) { Put32(b, descSize, 0xFFFFFFFF); }, format},
        {"descriptor size 2 GiB", [&](Bytes& b) { Put32(b, descSize, 0x80000000); }, format},
        {"other note type", [&](Bytes& b) { Put32(b, noteType, 2); }, none},
        {"other owner", [&](Bytes& b) { b[at.note + 14] = 'W'; }, none},
        {"descriptor too short for the texts", [&](Bytes& b) { Put32(b, descSize, 8); }, {}},
        {"descriptor without the language", [&](Bytes& b) { Put32(b, descSize, 12); }, {}},
        {"description without its zero", [&](Bytes& b) { Put32(b, descSize, 16 + 19); }, {}},
        {"empty description", [&](Bytes& b) { b[desc + 16] = 0; }, {}},
        {"language in capitals", [&](Bytes& b) { b[desc + 14] = 'B'; }, {}},
    };

    ScratchFolder folder;
    ASSERT_FALSE(folder.path().empty());
    std::uint32_t ms = 0;
    std::uint32_t ls = 0;
    std::string description;
    // Confirms that an intact copy written the same way reads, so each failure comes from the
    // damage alone.
    ASSERT_TRUE(GetFileVersion(folder.Write("intact", program), ms, ls, description));
    for (const auto& c : cases) {
        Bytes damaged = program;
        c.damage(damaged);
        const std::string path = folder.Write("damaged", damaged);
        ExpectNoVersion(path, c.name);
        std::error_code error;
        const auto note = ReadElfNote(path, "KIV", 1, error);
        EXPECT_EQ(error, c.error) << c.name;
        // The note is returned exactly when no error is set.
        EXPECT_EQ(note.has_value(), !c.error) << c.name;
    }
}

} // namespace
