#include "ElfNotes.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Offsets and sizes of the ELF identification, file header and section
// header fields that the reader needs, for one file class.
struct ElfLayout {
    std::uint64_t headerSize;
    std::uint64_t shoffAt, shoffSize;
    std::uint64_t shentsizeAt, shnumAt;
    std::uint64_t sectionHeaderSize;
    std::uint64_t shTypeAt;
    std::uint64_t shOffsetAt, shSizeAt, shAlignAt, shWordSize;
};

constexpr ElfLayout kElf32{52, 0x20, 4, 0x2E, 0x30, 40, 4, 0x10, 0x14, 0x20, 4};
constexpr ElfLayout kElf64{64, 0x28, 8, 0x3A, 0x3C, 64, 4, 0x18, 0x20, 0x30, 8};

constexpr std::size_t kIdentSize = 16;
constexpr unsigned char kElfClass32 = 1;
constexpr unsigned char kElfClass64 = 2;
constexpr unsigned char kElfDataLittle = 1;
constexpr unsigned char kElfVersionCurrent = 1;
constexpr std::uint32_t kSectionTypeNote = 7;
constexpr std::uint64_t kNoteHeaderSize = 12;

// Little-endian unsigned value of `size` bytes (1..8) at `at`; the caller has
// checked that they lie inside `bytes`.
std::uint64_t ReadLittle(const std::vector<std::uint8_t>& bytes, std::uint64_t at, std::uint64_t size)
{
    std::uint64_t value = 0;
    for (std::uint64_t i = 0; i < size; ++i)
        value |= std::uint64_t{bytes[at + i]} << (8 * i);
    return value;
}

std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

std::error_code FormatError()
{
    return std::make_error_code(std::errc::executable_format_error);
}

class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::string& path)
        // Non-blocking, so that opening a FIFO cannot hang; it has no effect
        // on the regular files that are read afterwards.
        : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY))
    {
    }
    ~ReadOnlyFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    int fd() const { return m_fd; }

    // Reads exactly `size` bytes at `offset`, which the caller has checked to
    // lie inside the file; a file that shrank meanwhile is a format error.
    std::error_code ReadAt(std::uint64_t offset, std::uint64_t size, std::vector<std::uint8_t>& out) const
    {
        out.assign(static_cast<std::size_t>(size), 0);
        std::uint64_t done = 0;
        while (done < size) {
            const ssize_t n = ::pread(m_fd, out.data() + done, static_cast<std::size_t>(size - done),
                                      static_cast<off_t>(offset + done));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return std::error_code(errno, std::generic_category());
            }
            if (n == 0)
                return FormatError();
            done += static_cast<std::uint64_t>(n);
        }
        return {};
    }

private:
    int m_fd;
};

// True when [offset, offset + size) lies inside a file of `fileSize` bytes,
// without overflowing.
bool FitsIn(std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize)
{
    return offset <= fileSize && size <= fileSize - offset;
}

// Looks through the notes of one note section. Returns the descriptor of the
// first match; std::nullopt with `error` clear when there is none, or with
// `error` set when a note does not fit the section.
std::optional<std::vector<std::uint8_t>> FindInSection(const std::vector<std::uint8_t>& section,
                                                       std::uint64_t alignment, std::string_view owner,
                                                       std::uint32_t type, std::error_code& error)
{
    const std::uint64_t size = section.size();
    std::uint64_t pos = 0;
    // Fewer bytes than a note header at the end are padding.
    while (size - pos >= kNoteHeaderSize) {
        const std::uint64_t nameSize = ReadLittle(section, pos, 4);
        const std::uint64_t descSize = ReadLittle(section, pos + 4, 4);
        const std::uint64_t noteType = ReadLittle(section, pos + 8, 4);
        const std::uint64_t nameAt = pos + kNoteHeaderSize;
        if (!FitsIn(nameAt, nameSize, size)) {
            error = FormatError();
            return std::nullopt;
        }
        const std::uint64_t descAt = AlignUp(nameAt + nameSize, alignment);
        if (!FitsIn(descAt, descSize, size)) {
            error = FormatError();
            return std::nullopt;
        }
        const bool ownerMatches = nameSize == owner.size() + 1 && section[nameAt + owner.size()] == 0 &&
                                  std::memcmp(section.data() + nameAt, owner.data(), owner.size()) == 0;
        if (ownerMatches && noteType == type)
            return std::vector<std::uint8_t>(section.begin() + static_cast<std::ptrdiff_t>(descAt),
                                             section.begin() + static_cast<std::ptrdiff_t>(descAt + descSize));
        // The last note's padding may be missing at the end of the section.
        const std::uint64_t next = AlignUp(descAt + descSize, alignment);
        pos = next < size ? next : size;
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> Fail(std::error_code& error, std::error_code reason)
{
    error = reason;
    return std::nullopt;
}

} // namespace

std::optional<std::vector<std::uint8_t>> ReadElfNote(const std::string& path, std::string_view owner,
                                                     std::uint32_t type, std::error_code& error)
{
    error.clear();
    const ReadOnlyFile file(path);
    if (file.fd() < 0)
        return Fail(error, std::error_code(errno, std::generic_category()));
    struct stat info {};
    if (::fstat(file.fd(), &info) != 0)
        return Fail(error, std::error_code(errno, std::generic_category()));
    if (S_ISDIR(info.st_mode))
        return Fail(error, std::make_error_code(std::errc::is_a_directory));
    if (!S_ISREG(info.st_mode) || info.st_size < 0)
        return Fail(error, FormatError());
    const auto fileSize = static_cast<std::uint64_t>(info.st_size);

    // Identification: magic, class, byte order, version.
    std::vector<std::uint8_t> header;
    if (fileSize < kIdentSize)
        return Fail(error, FormatError());
    if (const auto failed = file.ReadAt(0, kIdentSize, header))
        return Fail(error, failed);
    if (header[0] != 0x7F || header[1] != 'E' || header[2] != 'L' || header[3] != 'F')
        return Fail(error, FormatError());
    if (header[5] != kElfDataLittle || header[6] != kElfVersionCurrent)
        return Fail(error, FormatError());
    const ElfLayout* layout = nullptr;
    if (header[4] == kElfClass32)
        layout = &kElf32;
    else if (header[4] == kElfClass64)
        layout = &kElf64;
    else
        return Fail(error, FormatError());

    if (fileSize < layout->headerSize)
        return Fail(error, FormatError());
    if (const auto failed = file.ReadAt(0, layout->headerSize, header))
        return Fail(error, failed);
    const std::uint64_t tableAt = ReadLittle(header, layout->shoffAt, layout->shoffSize);
    const std::uint64_t entrySize = ReadLittle(header, layout->shentsizeAt, 2);
    std::uint64_t count = ReadLittle(header, layout->shnumAt, 2);

    if (tableAt == 0)
        return Fail(error, std::make_error_code(std::errc::no_message_available)); // no section headers
    if (entrySize < layout->sectionHeaderSize)
        return Fail(error, FormatError());
    std::vector<std::uint8_t> entry;
    if (count == 0) {
        // Extended numbering: the real count is in the first section header's size.
        if (!FitsIn(tableAt, entrySize, fileSize))
            return Fail(error, FormatError());
        if (const auto failed = file.ReadAt(tableAt, layout->sectionHeaderSize, entry))
            return Fail(error, failed);
        count = ReadLittle(entry, layout->shSizeAt, layout->shWordSize);
    }
    // Dividing first keeps count * entrySize from overflowing.
    if (tableAt > fileSize || count > (fileSize - tableAt) / entrySize)
        return Fail(error, FormatError());
    if (count * entrySize > kMaxElfSectionTable)
        return Fail(error, std::make_error_code(std::errc::value_too_large));

    std::vector<std::uint8_t> table;
    if (const auto failed = file.ReadAt(tableAt, count * entrySize, table))
        return Fail(error, failed);
    std::vector<std::uint8_t> section;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t at = i * entrySize;
        if (ReadLittle(table, at + layout->shTypeAt, 4) != kSectionTypeNote)
            continue;
        const std::uint64_t offset = ReadLittle(table, at + layout->shOffsetAt, layout->shWordSize);
        const std::uint64_t size = ReadLittle(table, at + layout->shSizeAt, layout->shWordSize);
        const std::uint64_t alignment = ReadLittle(table, at + layout->shAlignAt, layout->shWordSize);
        if (!FitsIn(offset, size, fileSize))
            return Fail(error, FormatError());
        if (size > kMaxElfNoteSection)
            return Fail(error, std::make_error_code(std::errc::value_too_large));
        if (const auto failed = file.ReadAt(offset, size, section))
            return Fail(error, failed);
        // Notes are padded to 4 bytes, or to 8 in a section aligned to 8.
        auto found = FindInSection(section, alignment == 8 ? 8 : 4, owner, type, error);
        if (found || error)
            return found;
    }
    return Fail(error, std::make_error_code(std::errc::no_message_available));
}
