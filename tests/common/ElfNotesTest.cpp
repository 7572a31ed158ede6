/*
 * Tests ReadElfNote(path, owner, type, error). It returns the descriptor of the first note with
 * that exact owner name and type, looking only in SHT_NOTE sections of a little-endian ELF32 or
 * ELF64 file. Otherwise it returns nothing and sets the error. The errors are no_message_available
 * for a sound file with no such note, executable_format_error for a damaged or non-ELF file,
 * value_too_large past kMaxElfNoteSection or kMaxElfSectionTable, and the file system's error
 * otherwise. Test files are built in memory with Note and BuildElf and written to a ScratchFolder.
 */
#include "ElfNotes.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string_view>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kNote = 7;     // SHT_NOTE
constexpr std::uint32_t kProgBits = 1; // SHT_PROGBITS

Bytes Text(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

// Writes value little-endian in size bytes and grows the vector when needed. Put(b, 4, 1000, 4)
// writes E8 03 00 00 at offset 4.
void Put(Bytes& bytes, std::size_t at, std::uint64_t value, std::size_t size)
{
    if (bytes.size() < at + size)
        bytes.resize(at + size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void PadTo(Bytes& bytes, std::size_t alignment)
{
    while (bytes.size() % alignment != 0)
        bytes.push_back(0);
}

// One note: header, owner name (with its zero unless told otherwise) and
// descriptor, each padded to `alignment`.
Bytes Note(std::string_view owner, std::uint32_t type, const Bytes& desc, std::size_t alignment = 4,
           bool nameZero = true)
{
    // The header holds name size, descriptor size and type. Owner "KIV" gives a name size of 4
    // with its zero, so no padding follows the name. A 3-byte descriptor is then padded with one
    // zero to 4 bytes.
    Bytes note;
    Put(note, 0, owner.size() + (nameZero ? 1 : 0), 4);
    Put(note, 4, desc.size(), 4);
    Put(note, 8, type, 4);
    note.insert(note.end(), owner.begin(), owner.end());
    if (nameZero)
        note.push_back(0);
    PadTo(note, alignment);
    note.insert(note.end(), desc.begin(), desc.end());
    PadTo(note, alignment);
    return note;
}

// Takes a by value, so both operands stay unchanged at the call site.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Section {
    std::uint32_t type;
    std::uint64_t alignment;
    Bytes bytes;
};

// Field positions of one ELF class, as the ELF format defines them.
struct ElfClass {
    const char* name;
    std::uint8_t id;
    std::size_t headerSize, entrySize, wordSize;
    std::size_t shoffAt, shentsizeAt, shnumAt;
    std::size_t shOffsetAt, shSizeAt, shAlignAt;
};

// ELF32 has a 52-byte header, 40-byte section entries and 4-byte offsets and sizes. ELF64 has 64,
// 64 and 8.
constexpr ElfClass kClass32{"ELF32", 1, 52, 40, 4, 0x20, 0x2E, 0x30, 0x10, 0x14, 0x20};
constexpr ElfClass kClass64{"ELF64", 2, 64, 64, 8, 0x28, 0x3A, 0x3C, 0x18, 0x20, 0x30};
constexpr ElfClass kClasses[] = {kClass32, kClass64};

// A little-endian ELF file of the class: header, the sections' contents, then
// the section header table (a null entry, then one entry per section). With
// `extended` the section count sits in the null entry's size, as files with
// very many sections do it.
Bytes BuildElf(const ElfClass& elf, const std::vector<Section>& sections, bool extended = false)
{
    // The ident bytes are the magic, the class, 1 for little-endian and version 1. Each section's
    // bytes start on a multiple of 8. For ELF64 with one 16-byte section, the contents sit at 64
    // to 79, the table at 80 and the image ends at 80 + 2 * 64 = 208.
    Bytes image(elf.headerSize, 0);
    const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', elf.id, 1, 1};
    std::copy(std::begin(ident), std::end(ident), image.begin());
    Put(image, 16, 2, 2); // executable
    Put(image, 20, 1, 4); // version
    std::vector<std::size_t> offsets;
    for (const auto& section : sections) {
        PadTo(image, 8);
        offsets.push_back(image.size());
        image.insert(image.end(), section.bytes.begin(), section.bytes.end());
    }
    PadTo(image, 8);
    const std::size_t table = image.size();
    const std::size_t count = sections.size() + 1;
    image.resize(table + count * elf.entrySize, 0);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const std::size_t entry = table + (i + 1) * elf.entrySize;
        // The type sits at byte 4 of an entry in both classes. Entry 0 stays all zeros unless the
        // count goes there.
        Put(image, entry + 4, sections[i].type, 4);
        Put(image, entry + elf.shOffsetAt, offsets[i], elf.wordSize);
        Put(image, entry + elf.shSizeAt, sections[i].bytes.size(), elf.wordSize);
        Put(image, entry + elf.shAlignAt, sections[i].alignment, elf.wordSize);
    }
    Put(image, elf.shoffAt, table, elf.wordSize);
    Put(image, elf.shentsizeAt, elf.entrySize, 2);
    Put(image, elf.shnumAt, extended ? 0 : count, 2);
    if (extended)
        Put(image, table + elf.shSizeAt, count, elf.wordSize);
    return image;
}

std::error_code Errc(std::errc value)
{
    return std::make_error_code(value);
}

struct FindCase {
    const char* name;
    std::vector<Section> sections;
    std::optional<Bytes> expected; // descriptor, or nothing with `error`
    std::errc error;
};

// overlong says its descriptor is 1000 bytes in a shorter section. hugeDesc and hugeName use
// 0xFFFFFFFF, where adding the size to an offset can overflow. nameTooLong claims a 100-byte name.
TEST(ElfNotes, FindsTheFirstMatchingNoteInEitherClass)
{
    const Bytes want = Text("wanted");
    Bytes overlong = Note("KIV", 1, Text("abc"));
    Put(overlong, 4, 1000, 4);
    Bytes hugeDesc = Note("KIV", 1, Text("abc"));
    Put(hugeDesc, 4, 0xFFFFFFFF, 4);
    Bytes hugeName = Note("KIV", 1, Text("abc"));
    Put(hugeName, 0, 0xFFFFFFFF, 4);
    Bytes nameTooLong = Note("GNU", 1, Text("x"));
    Put(nameTooLong, 0, 100, 4);

    const FindCase cases[] = {
        {"only note", {{kNote, 4, Note("KIV", 1, want)}}, want, {}},
        {"other owners and types skipped",
         {{kNote, 4,
           Note("GNU", 1, Text("gnu")) + Note("KIV", 2, Text("type 2")) + Note("KIVX", 1, Text("longer owner")) +
               Note("KI", 1, Text("shorter owner")) + Note("kiv", 1, Text("case")) + Note("KIV", 1, want)}},
         want,
         {}},
        {"first of two matches", {{kNote, 4, Note("KIV", 1, want) + Note("KIV", 1, Text("second"))}}, want, {}},
        {"match in a later note section",
         {{kProgBits, 4, Note("KIV", 1, Text("not a note section"))},
          {kNote, 4, Note("GNU", 3, Text("build id"))},
          {kNote, 4, {}},
          {kNote, 4, Note("KIV", 1, want)}},
         want,
         {}},
        {"eight-byte aligned section",
         {{kNote, 8, Note("KIVX", 7, Text("xyz"), 8) + Note("KIV", 1, want, 8)}},
         want,
         {}},
        {"empty descriptor", {{kNote, 4, Note("KIV", 1, {})}}, Bytes{}, {}},
        {"owner name without its zero", {{kNote, 4, Note("KIV", 1, want, 4, false)}}, {}, std::errc::no_message_available},
        {"no note section", {{kProgBits, 4, Note("KIV", 1, want)}}, {}, std::errc::no_message_available},
        {"no sections", {}, {}, std::errc::no_message_available},
        {"short tail after the last note",
         {{kNote, 4, Note("GNU", 1, Text("x")) + Bytes(8, 0)}},
         {},
         std::errc::no_message_available},
        {"name past the section end", {{kNote, 4, nameTooLong + Note("KIV", 1, want)}}, {}, std::errc::executable_format_error},
        {"descriptor past the section end", {{kNote, 4, overlong}}, {}, std::errc::executable_format_error},
        {"descriptor size near 4 GiB", {{kNote, 4, hugeDesc}}, {}, std::errc::executable_format_error},
        {"name size near 4 GiB", {{kNote, 4, hugeName}}, {}, std::errc::executable_format_error},
    };

    ScratchFolder folder;
    ASSERT_FALSE(folder.path().empty());
    // Each case runs in both classes, with the section count in the header and in the null entry,
    // so four times in all.
    for (const auto& elf : kClasses) {
        for (const bool extended : {false, true}) {
            for (const auto& c : cases) {
                const std::string label = std::string(elf.name) + (extended ? " extended, " : ", ") + c.name;
                const std::string path = folder.Write("case", BuildElf(elf, c.sections, extended));
                // The error starts as io_error, so a success must clear it.
                std::error_code error = Errc(std::errc::io_error);
                const auto found = ReadElfNote(path, "KIV", 1, error);
                EXPECT_EQ(found, c.expected) << label;
                EXPECT_EQ(error, c.expected ? std::error_code{} : Errc(c.error)) << label;
            }
        }
    }
}

struct DamageCase {
    const char* name;
    void (*damage)(const ElfClass& elf, Bytes& image);
    std::errc error;
};

// Reads e_shoff little-endian from the image.
std::size_t TableAt(const ElfClass& elf, const Bytes& image)
{
    std::size_t at = 0;
    for (std::size_t i = 0; i < elf.wordSize; ++i)
        at |= std::size_t{image[elf.shoffAt + i]} << (8 * i);
    return at;
}

// The entry of the one note section of the image built below.
std::size_t NoteEntryAt(const ElfClass& elf, const Bytes& image)
{
    return TableAt(elf, image) + elf.entrySize;
}

// Each case damages one field of a sound file holding one note section. A section table offset of
// 0 means no table, and a count of 0 means no sections. Both are reported as a missing note, not
// as damage. A table starting one byte late runs past the file end, since BuildElf puts the table
// last.
TEST(ElfNotes, RejectsDamagedHeadersAndTables)
{
    const DamageCase cases[] = {
        {"bad magic", [](const ElfClass&, Bytes& b) { b[1] = 'e'; }, std::errc::executable_format_error},
        {"class 0", [](const ElfClass&, Bytes& b) { b[4] = 0; }, std::errc::executable_format_error},
        {"class 3", [](const ElfClass&, Bytes& b) { b[4] = 3; }, std::errc::executable_format_error},
        {"big-endian", [](const ElfClass&, Bytes& b) { b[5] = 2; }, std::errc::executable_format_error},
        {"version 0", [](const ElfClass&, Bytes& b) { b[6] = 0; }, std::errc::executable_format_error},
        {"identification only", [](const ElfClass&, Bytes& b) { b.resize(16); }, std::errc::executable_format_error},
        {"header one byte short", [](const ElfClass& e, Bytes& b) { b.resize(e.headerSize - 1); },
         std::errc::executable_format_error},
        {"no section table", [](const ElfClass& e, Bytes& b) { Put(b, e.shoffAt, 0, e.wordSize); },
         std::errc::no_message_available},
        {"table at the file end", [](const ElfClass& e, Bytes& b) { Put(b, e.shoffAt, b.size(), e.wordSize); },
         std::errc::executable_format_error},
        {"table one byte late", [](const ElfClass& e, Bytes& b) { Put(b, e.shoffAt, TableAt(e, b) + 1, e.wordSize); },
         std::errc::executable_format_error},
        {"table offset all ones", [](const ElfClass& e, Bytes& b) { Put(b, e.shoffAt, ~0ull, e.wordSize); },
         std::errc::executable_format_error},
        {"entry size 0", [](const ElfClass& e, Bytes& b) { Put(b, e.shentsizeAt, 0, 2); },
         std::errc::executable_format_error},
        {"entry size one short", [](const ElfClass& e, Bytes& b) { Put(b, e.shentsizeAt, e.entrySize - 1, 2); },
         std::errc::executable_format_error},
        {"entry size 65535", [](const ElfClass& e, Bytes& b) { Put(b, e.shentsizeAt, 0xFFFF, 2); },
         std::errc::executable_format_error},
        {"section count 65535", [](const ElfClass& e, Bytes& b) { Put(b, e.shnumAt, 0xFFFF, 2); },
         std::errc::executable_format_error},
        {"extended count all ones",
         [](const ElfClass& e, Bytes& b) {
             Put(b, e.shnumAt, 0, 2);
             Put(b, TableAt(e, b) + e.shSizeAt, ~0ull, e.wordSize);
         },
         std::errc::executable_format_error},
        {"extended count 0",
         [](const ElfClass& e, Bytes& b) { Put(b, e.shnumAt, 0, 2); }, std::errc::no_message_available},
        {"note offset at the file end",
         [](const ElfClass& e, Bytes& b) { Put(b, NoteEntryAt(e, b) + e.shOffsetAt, b.size(), e.wordSize); },
         std::errc::executable_format_error},
        {"note offset all ones",
         [](const ElfClass& e, Bytes& b) { Put(b, NoteEntryAt(e, b) + e.shOffsetAt, ~0ull, e.wordSize); },
         std::errc::executable_format_error},
        {"note size past the file end",
         [](const ElfClass& e, Bytes& b) { Put(b, NoteEntryAt(e, b) + e.shSizeAt, b.size(), e.wordSize); },
         std::errc::executable_format_error},
        {"note size all ones",
         [](const ElfClass& e, Bytes& b) { Put(b, NoteEntryAt(e, b) + e.shSizeAt, ~0ull, e.wordSize); },
         std::errc::executable_format_error},
    };

    ScratchFolder folder;
    ASSERT_FALSE(folder.path().empty());
    for (const auto& elf : kClasses) {
        const Bytes good = BuildElf(elf, {{kNote, 4, Note("KIV", 1, Text("version"))}});
        std::error_code error;
        // The undamaged file must yield its note first, so each later failure comes from the
        // damage alone.
        ASSERT_TRUE(ReadElfNote(folder.Write("good", good), "KIV", 1, error)) << elf.name << ": " << error.message();
        for (const auto& c : cases) {
            Bytes image = good;
            c.damage(elf, image);
            error.clear();
            EXPECT_EQ(ReadElfNote(folder.Write("damaged", image), "KIV", 1, error), std::nullopt)
                << elf.name << ", " << c.name;
            EXPECT_EQ(error, Errc(c.error)) << elf.name << ", " << c.name;
        }
    }
}

TEST(ElfNotes, KeepsReadsWithinTheLimits)
{
    ScratchFolder folder;
    ASSERT_FALSE(folder.path().empty());
    std::error_code error;

    // A note section just above the limit is refused before it is read.
    const Bytes bigNotes = Note("KIV", 1, Bytes(kMaxElfNoteSection, 'x'));
    EXPECT_EQ(ReadElfNote(folder.Write("big-note", BuildElf(kClass64, {{kNote, 4, bigNotes}})), "KIV", 1, error),
              std::nullopt);
    EXPECT_EQ(error, Errc(std::errc::value_too_large));

    // A section table of exactly the limit is read; one entry more is refused.
    const std::size_t limitEntries = kMaxElfSectionTable / kClass64.entrySize;
    for (const std::size_t entries : {limitEntries, limitEntries + 1}) {
        // The extended form carries the count in the null entry's size, so the count can go beyond
        // what the 16-bit field holds. The added entries are all zeros and so are not note
        // sections.
        Bytes image = BuildElf(kClass64, {}, true);
        const std::size_t table = TableAt(kClass64, image);
        image.resize(table + entries * kClass64.entrySize, 0);
        Put(image, table + kClass64.shSizeAt, entries, 8);
        error.clear();
        EXPECT_EQ(ReadElfNote(folder.Write("many-sections", image), "KIV", 1, error), std::nullopt) << entries;
        // At the limit the table is read and finds no note; one entry more is refused as too
        // large.
        EXPECT_EQ(error, Errc(entries == limitEntries ? std::errc::no_message_available : std::errc::value_too_large))
            << entries;
    }
}

// A missing file and a folder give their file system errors. An empty file, a text file and a FIFO
// with no writer are format errors, and the FIFO case must come back instead of waiting for a
// writer.
TEST(ElfNotes, ReportsFilesThatAreNoElfFiles)
{
    ScratchFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string fifo = folder.path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        const char* name;
        std::string path;
        std::errc error;
    } cases[] = {
        {"missing file", folder.path() + "/missing", std::errc::no_such_file_or_directory},
        {"folder", folder.path(), std::errc::is_a_directory},
        {"empty file", folder.Write("empty", {}), std::errc::executable_format_error},
        {"text file", folder.Write("text", Text("[KIV]\nPort=3002\n")), std::errc::executable_format_error},
        {"FIFO without writer", fifo, std::errc::executable_format_error},
        {"empty path", "", std::errc::no_such_file_or_directory},
    };
    for (const auto& c : cases) {
        std::error_code error;
        EXPECT_EQ(ReadElfNote(c.path, "KIV", 1, error), std::nullopt) << c.name;
        EXPECT_EQ(error, Errc(c.error)) << c.name;
    }
}

TEST(ElfNotes, ReadsTheNoteThatTheBuildWrites)
{
    // Descriptor of version 1.2.3.4: both words little-endian, the language
    // code, the description and its zero.
    const Bytes expected = Bytes{0x02, 0x00, 0x01, 0x00, 0x04, 0x00, 0x03, 0x00} + Text("040904b0") +
                           Text("KIV version fixture") + Bytes{0};
    std::error_code error = Errc(std::errc::io_error);
    // The build is expected to have written this exact descriptor into the fixture program.
    EXPECT_EQ(ReadElfNote(KIV_FIXTURE_VERSIONED, "KIV", 1, error), expected);
    EXPECT_FALSE(error) << error.message();

    // The plain fixture has no such note, and the error left by the earlier success is replaced.
    EXPECT_EQ(ReadElfNote(KIV_FIXTURE_PLAIN, "KIV", 1, error), std::nullopt);
    EXPECT_EQ(error, Errc(std::errc::no_message_available));
}

// Runs 3000 rounds. Each round overwrites 1 to 8 bytes at a random place in one of the ranges,
// using 0xFF for about one byte in four and random values otherwise. It then reads the note and
// writes the original bytes back, so damage never adds up from round to round. The fixed seed
// makes every run the same.
TEST(ElfNotes, SurvivesRandomDamageToARealProgram)
{
    // Random bytes written over the parts of a real program that the reader
    // interprets: the file header, the section table and the note sections.
    const Bytes program = ScratchFolder::ReadAll(KIV_FIXTURE_GERMAN);
    ASSERT_GT(program.size(), sizeof(Elf64_Ehdr));
    ASSERT_EQ(program[EI_CLASS], ELFCLASS64);
    Elf64_Ehdr header;
    std::memcpy(&header, program.data(), sizeof header);
    std::vector<std::pair<std::size_t, std::size_t>> ranges{{0, sizeof header}};
    // The ranges are the file header, the whole section table and each note section; at least one
    // note section is required below.
    ranges.emplace_back(header.e_shoff, header.e_shnum * std::size_t{header.e_shentsize});
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr section;
        std::memcpy(&section, program.data() + header.e_shoff + i * header.e_shentsize, sizeof section);
        if (section.sh_type == SHT_NOTE)
            ranges.emplace_back(section.sh_offset, section.sh_size);
    }
    ASSERT_GE(ranges.size(), 3u);

    ScratchFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string path = folder.Write("fuzzed", program);
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    std::mt19937 random(20240611);
    int found = 0;
    int refused = 0;
    for (int round = 0; round < 3000; ++round) {
        const auto& range = ranges[random() % ranges.size()];
        const std::size_t at = range.first + random() % range.second;
        // The length is cut at the file's end.
        const std::size_t length = std::min<std::size_t>(1 + random() % 8, program.size() - at);
        Bytes noise(length);
        for (auto& byte : noise)
            byte = static_cast<std::uint8_t>(random() % 4 == 0 ? 0xFF : random());
        file.seekp(static_cast<std::streamoff>(at));
        file.write(reinterpret_cast<const char*>(noise.data()), static_cast<std::streamsize>(length));
        file.flush();

        std::error_code error;
        const auto note = ReadElfNote(path, "KIV", 1, error);
        // Exactly one of the two must hold: a note, or an error.
        EXPECT_NE(note.has_value(), static_cast<bool>(error)) << "round " << round;
        if (note) {
            EXPECT_LE(note->size(), program.size()) << "round " << round;
        }
        (note ? found : refused) += 1;

        file.seekp(static_cast<std::streamoff>(at));
        file.write(reinterpret_cast<const char*>(program.data() + at), static_cast<std::streamsize>(length));
        file.flush();
    }
    ASSERT_TRUE(file.good());
    // Damage both missed and hit what matters.
    EXPECT_GT(found, 0);
    EXPECT_GT(refused, 0);
}

} // namespace
