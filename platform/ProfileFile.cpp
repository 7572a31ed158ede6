#include "ProfileFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

std::string_view Unquote(std::string_view value)
{
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        return value.substr(1, value.size() - 2);
    return value;
}

// One line of the file, as offsets into its text.
struct Line {
    enum class Kind { Other, Section, Entry };
    Kind kind = Kind::Other;
    std::size_t begin = 0;      // first byte of the line
    std::size_t end = 0;        // end of its text, before CR LF or LF
    std::size_t next = 0;       // first byte of the next line
    std::string_view name;      // section or key name, blanks dropped
    std::size_t valueBegin = 0; // the value as written (blanks dropped, quotes kept)
    std::size_t valueEnd = 0;
    bool inSection = false;     // an entry under a header of the wanted section
};

Line ParseLine(std::string_view text, std::size_t begin, std::size_t next)
{
    Line line;
    line.begin = begin;
    line.next = next;
    std::size_t end = next;
    if (end > begin && text[end - 1] == '\n')
        --end;
    if (end > begin && text[end - 1] == '\r')
        --end;
    line.end = end;

    std::size_t first = begin;
    while (first < end && IsBlank(text[first]))
        ++first;
    if (first == end || text[first] == ';' || text[first] == '#')
        return line;
    const std::string_view body = text.substr(first, end - first);
    if (body.front() == '[') {
        const std::size_t close = body.find(']');
        line.kind = Line::Kind::Section;
        line.name = Trim(body.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
        return line;
    }
    const std::size_t equals = body.find('=');
    if (equals == std::string_view::npos)
        return line;
    line.name = Trim(body.substr(0, equals));
    if (line.name.empty())
        return line;
    line.kind = Line::Kind::Entry;
    std::size_t valueBegin = first + equals + 1;
    std::size_t valueEnd = end;
    while (valueBegin < valueEnd && IsBlank(text[valueBegin]))
        ++valueBegin;
    while (valueEnd > valueBegin && IsBlank(text[valueEnd - 1]))
        --valueEnd;
    line.valueBegin = valueBegin;
    line.valueEnd = valueEnd;
    return line;
}

// Every line of text, entries marked when they lie in the wanted section.
std::vector<Line> ParseText(std::string_view text, std::string_view section)
{
    std::vector<Line> lines;
    bool inSection = false;
    // A byte-order mark, as some Windows editors write, is kept but not read.
    std::size_t begin = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (begin < text.size()) {
        const std::size_t newline = text.find('\n', begin);
        const std::size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
        Line line = ParseLine(text, begin, next);
        if (line.kind == Line::Kind::Section)
            inSection = SameName(line.name, section);
        line.inSection = inSection;
        lines.push_back(line);
        begin = next;
    }
    return lines;
}

std::string_view ValueOf(std::string_view text, const Line& line)
{
    return Unquote(text.substr(line.valueBegin, line.valueEnd - line.valueBegin));
}

// The line ending the file already uses (that of its first line), LF when none.
std::string_view LineEnding(std::string_view text)
{
    const std::size_t newline = text.find('\n');
    if (newline != std::string_view::npos && newline > 0 && text[newline - 1] == '\r')
        return "\r\n";
    return "\n";
}

bool HasLineBreak(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

bool ValidSection(std::string_view section)
{
    return !section.empty() && section.find(']') == std::string_view::npos && !HasLineBreak(section);
}

bool ValidKey(std::string_view key)
{
    return !key.empty() && key.front() != '[' && key.front() != ';' && key.front() != '#'
           && key.find('=') == std::string_view::npos && !HasLineBreak(key);
}

// A value that would lose blanks or quotes on reading is written in quotes.
std::string EncodeValue(std::string_view value)
{
    const bool blankEdge = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()));
    const bool quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
    if (blankEdge || quoted)
        return '"' + std::string(value) + '"';
    return std::string(value);
}

std::error_code LastError()
{
    return {errno, std::generic_category()};
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return fd_; }
    int Release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Reads the whole file; a missing file gives ENOENT.
std::error_code ReadWhole(const std::string& path, std::string& text)
{
    text.clear();
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.Get() < 0)
        return LastError();
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(file.Get(), buffer, sizeof buffer);
        if (n == 0)
            return {};
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return LastError();
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string ReadOrEmpty(const std::string& path)
{
    std::string text;
    if (ReadWhole(path, text))
        text.clear();
    return text;
}

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file that writes replace: the target of a symbolic link, so that the
// link itself survives the rename.
std::string WriteTarget(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
        return path;
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr)
        return path;
    return resolved;
}

// Serialises writers: all writers of this process, and across processes all
// writers of files in one folder (an flock on the folder, which unlike the
// file is never replaced). Without flock support the process lock remains.
class WriteLock {
public:
    explicit WriteLock(const std::string& folder)
        : guard_(ProcessLock()), folder_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (folder_.Get() >= 0)
            while (::flock(folder_.Get(), LOCK_EX) != 0 && errno == EINTR) {
            }
    }

private:
    static std::mutex& ProcessLock()
    {
        static std::mutex lock;
        return lock;
    }

    std::lock_guard<std::mutex> guard_;
    FileDescriptor folder_; // closing it releases the flock
};

std::error_code WriteAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return LastError();
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Writes text to "<path>.tmp", flushes it and renames it over path. The
// original's permission bits and owner are carried over when it exists. On
// failure the original is untouched and a temp file of ours is removed.
std::error_code ReplaceFile(const std::string& path, std::string_view text)
{
    const std::string temp = path + ".tmp";
    struct stat original {};
    const bool exists = ::stat(path.c_str(), &original) == 0;

    FileDescriptor file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (file.Get() < 0)
        return LastError();
    std::error_code error;
    if (exists) {
        // Best effort: only a privileged writer may give the file to another owner.
        if (::fchown(file.Get(), original.st_uid, original.st_gid) != 0) {
        }
        if (::fchmod(file.Get(), original.st_mode & 07777) != 0)
            error = LastError();
    }
    if (!error)
        error = WriteAll(file.Get(), text);
    if (!error && ::fsync(file.Get()) != 0)
        error = LastError();
    if (::close(file.Release()) != 0 && !error)
        error = LastError();
    if (!error && ::rename(temp.c_str(), path.c_str()) != 0)
        error = LastError();
    if (error) {
        ::unlink(temp.c_str());
        return error;
    }
    // Make the rename itself durable; the new file is in place either way.
    FileDescriptor folder(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() >= 0)
        ::fsync(folder.Get());
    return {};
}

// Reads the file for an edit: a missing file is empty, any other failure is
// an error, so that a file we cannot read is never replaced.
std::error_code ReadForEdit(const std::string& path, std::string& text)
{
    const std::error_code error = ReadWhole(path, text);
    if (error == std::errc::no_such_file_or_directory) {
        text.clear();
        return {};
    }
    return error;
}

std::string WithValueSet(std::string_view text, std::string_view section, std::string_view key,
                         std::string_view value)
{
    const std::vector<Line> lines = ParseText(text, section);
    const std::string encoded = EncodeValue(value);
    const std::string_view eol = LineEnding(text);

    const Line* lastOfSection = nullptr;
    for (const Line& line : lines) {
        if (!line.inSection)
            continue;
        if (line.kind == Line::Kind::Entry && SameName(line.name, key)) {
            // Keep the key and the blanks before the value as written.
            std::string result(text.substr(0, line.valueBegin));
            result += encoded;
            result += text.substr(line.end);
            return result;
        }
        if (line.kind == Line::Kind::Entry || (line.kind == Line::Kind::Section && lastOfSection == nullptr))
            lastOfSection = &line;
    }

    const std::string entry = std::string(key) + '=' + encoded;
    if (lastOfSection != nullptr) {
        std::string result(text.substr(0, lastOfSection->next));
        if (lastOfSection->next == lastOfSection->end) {
            // The section's last line ends the file without a line ending.
            result += eol;
            result += entry;
        } else {
            result += entry;
            result += eol;
        }
        result += text.substr(lastOfSection->next);
        return result;
    }

    std::string result(text);
    if (!result.empty() && result.back() != '\n')
        result += eol;
    result += '[';
    result += section;
    result += ']';
    result += eol;
    result += entry;
    result += eol;
    return result;
}

std::string WithKeyRemoved(std::string_view text, std::string_view section, std::string_view key)
{
    std::string result;
    std::size_t kept = 0;
    for (const Line& line : ParseText(text, section)) {
        if (line.inSection && line.kind == Line::Kind::Entry && SameName(line.name, key)) {
            result += text.substr(kept, line.begin - kept);
            kept = line.next;
        }
    }
    result += text.substr(kept);
    return result;
}

template <typename Edit>
std::error_code EditFile(const std::string& path, Edit edit)
{
    const std::string target = WriteTarget(path);
    WriteLock lock(FolderOf(target));
    std::string text;
    if (const std::error_code error = ReadForEdit(target, text))
        return error;
    const std::string edited = edit(std::string_view(text));
    if (edited == text)
        return {}; // nothing to change: the file is left alone
    return ReplaceFile(target, edited);
}

} // namespace

ProfileFile::ProfileFile(std::string path) : path_(std::move(path)) {}

std::optional<std::string> ProfileFile::ReadString(std::string_view section, std::string_view key) const
{
    section = Trim(section);
    key = Trim(key);
    const std::string text = ReadOrEmpty(path_);
    for (const Line& line : ParseText(text, section))
        if (line.inSection && line.kind == Line::Kind::Entry && SameName(line.name, key))
            return std::string(ValueOf(text, line));
    return std::nullopt;
}

ProfileFile::Pairs ProfileFile::ReadSection(std::string_view section) const
{
    section = Trim(section);
    const std::string text = ReadOrEmpty(path_);
    Pairs pairs;
    for (const Line& line : ParseText(text, section)) {
        if (!line.inSection || line.kind != Line::Kind::Entry)
            continue;
        bool seen = false;
        for (const auto& pair : pairs)
            seen = seen || SameName(pair.first, line.name);
        if (!seen)
            pairs.emplace_back(std::string(line.name), std::string(ValueOf(text, line)));
    }
    return pairs;
}

std::error_code ProfileFile::WriteString(std::string_view section, std::string_view key, std::string_view value)
{
    section = Trim(section);
    key = Trim(key);
    if (!ValidSection(section) || !ValidKey(key) || HasLineBreak(value))
        return std::make_error_code(std::errc::invalid_argument);
    return EditFile(path_, [&](std::string_view text) { return WithValueSet(text, section, key, value); });
}

std::error_code ProfileFile::DeleteKey(std::string_view section, std::string_view key)
{
    section = Trim(section);
    key = Trim(key);
    if (!ValidSection(section) || !ValidKey(key))
        return std::make_error_code(std::errc::invalid_argument);
    return EditFile(path_, [&](std::string_view text) { return WithKeyRemoved(text, section, key); });
}
