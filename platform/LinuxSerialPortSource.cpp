/*
 * Builds the serial port list by joining ports pinned in the [Devices] settings section with ttys
 * found under the sysfs root. Each side records a DeviceIdentity, a canonical path and a device
 * number, so SameDevice can match a pinned entry to a discovered one through symbolic links or
 * different node names. ReadPinned drops paths that are not character devices and repeats, and
 * Classify maps kernel names to COM numbers through kKinds. Enumerate lists pinned ports first,
 * then each discovered port that no pinned port shadows by name or device.
 */
#include "LinuxSerialPortSource.h"

#include "ProfileFile.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Kernel name prefixes that are discovered, with the COM number of their
// first device and how many of them are mapped.
struct DeviceKind {
    std::string_view prefix;
    int firstPort;
    int count;
    bool builtIn; // listed as "Serial<n>", which passes the filter by default
};

// Ranges are contiguous: ttyS COM1..100, ttyUSB 101..140, ttyACM 141..180, ttyAMA 181..190;
// overlapping ranges would give two devices one name.
constexpr DeviceKind kKinds[] = {
    {"ttyS", 1, 100, true},
    {"ttyUSB", 101, 40, false},
    {"ttyACM", 141, 40, false},
    {"ttyAMA", 181, 10, false},
};

// What makes two paths the same device: the node they resolve to, or the
// device number behind them. Either may be unknown.
struct DeviceIdentity {
    std::string realPath;
    std::optional<dev_t> number;
};

bool SameDevice(const DeviceIdentity& a, const DeviceIdentity& b)
{
    // An empty real path means canonical failed, so two failures never match; two unknown numbers
    // never match either.
    if (!a.realPath.empty() && a.realPath == b.realPath)
        return true;
    return a.number && b.number && *a.number == *b.number;
}

struct Discovered {
    int port;
    SerialPortSource::Candidate candidate;
    DeviceIdentity identity;
};

struct Pinned {
    SerialPortSource::Candidate candidate;
    DeviceIdentity identity;
};

char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b)
{
    // Lengths must match and only ASCII letters fold, so "com5" equals "COM5".
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

// Decimal digits without a leading zero (kernel names never have one), or -1.
int ReadIndex(std::string_view digits)
{
    // At most four digits keeps the value far from int overflow; e.g. "07" and "" give -1, "12"
    // gives 12.
    if (digits.empty() || digits.size() > 4 || (digits.size() > 1 && digits[0] == '0'))
        return -1;
    int value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The first line of a small sysfs attribute, blanks and line end dropped;
// nullopt when it cannot be read.
std::optional<std::string> ReadAttribute(const fs::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // One read of up to 64 bytes; longer text is cut.
    char buffer[64];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n < 0)
        return std::nullopt;
    std::string_view text(buffer, static_cast<std::size_t>(n));
    text = text.substr(0, text.find('\n'));
    // Trailing blanks, tabs and CR and leading blanks and tabs are trimmed; e.g. " 0\n" becomes
    // "0".
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    return std::string(text);
}

std::string RealPath(const fs::path& path)
{
    std::error_code error;
    fs::path real = fs::canonical(path, error);
    // An empty string marks the path as unknown, which SameDevice never matches.
    return error ? std::string() : real.string();
}

// The device number of a character device (links followed), if it is one.
std::optional<dev_t> CharDeviceNumber(const std::string& path)
{
    struct stat info {};
    // stat follows links, so a by-id link to a ttyUSB node yields that node's number; anything not
    // a character device gives nullopt.
    if (::stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode))
        return std::nullopt;
    return info.st_rdev;
}

// The "major:minor" text of a tty's `dev` attribute.
std::optional<dev_t> AttributeDeviceNumber(const fs::path& entry)
{
    const std::optional<std::string> text = ReadAttribute(entry / "dev");
    unsigned majorNumber = 0, minorNumber = 0;
    char tail = 0;
    // The %c catches trailing text: "4:64" scans 2 fields and gives makedev(4, 64), while "4:64x"
    // scans 3 and is refused.
    if (!text || std::sscanf(text->c_str(), "%u:%u%c", &majorNumber, &minorNumber, &tail) != 2)
        return std::nullopt;
    return makedev(majorNumber, minorNumber);
}

std::vector<Pinned> ReadPinned(const std::string& iniPath)
{
    std::vector<Pinned> pinned;
    // Section order is kept; a path that is not a character device is skipped, and a later entry
    // naming the same device as an earlier one is dropped.
    for (auto& [name, path] : ProfileFile(iniPath).ReadSection("Devices")) {
        const std::optional<dev_t> number = CharDeviceNumber(path);
        if (!number)
            continue;
        DeviceIdentity identity{RealPath(path), number};
        const bool taken = std::any_of(pinned.begin(), pinned.end(),
                                       [&](const Pinned& p) { return SameDevice(p.identity, identity); });
        if (taken)
            continue;
        // The value is used twice, as device name and as device path, and the entry is marked
        // true.
        pinned.push_back({{name, path, path, true}, std::move(identity)});
    }
    return pinned;
}

// The port a sysfs tty entry maps to, or nullopt when it is not discovered.
std::optional<Discovered> Classify(const fs::path& entry, const fs::path& devRoot)
{
    const std::string name = entry.filename().string();
    // No prefix begins another, so at most one kind applies, and an out-of-range index ends the
    // search; e.g. ttyUSB45 is not discovered.
    for (const DeviceKind& kind : kKinds) {
        if (!name.starts_with(kind.prefix))
            continue;
        const int index = ReadIndex(std::string_view(name).substr(kind.prefix.size()));
        if (index < 0 || index >= kind.count)
            return std::nullopt;

        std::error_code error;
        // symlink_status does not follow the link, so only its presence counts; ttys without a
        // device link are skipped.
        if (!fs::exists(fs::symlink_status(entry / "device", error)))
            return std::nullopt;
        // For a ttyS, a type of 0 excludes it; an unreadable type keeps the port.
        if (kind.builtIn && ReadAttribute(entry / "type") == "0")
            return std::nullopt;

        const std::string devicePath = (devRoot / name).string();
        // The sysfs dev attribute is preferred; the node under devRoot is stat'ed only when that
        // attribute is missing or malformed.
        std::optional<dev_t> number = AttributeDeviceNumber(entry);
        if (!number)
            number = CharDeviceNumber(devicePath);

        Discovered found;
        // E.g. ttyUSB3 gives 101 + 3 = COM104 with device name and path <devRoot>/ttyUSB3, and
        // ttyS2 gives COM3 named Serial2.
        found.port = kind.firstPort + index;
        found.candidate.portName = "COM" + std::to_string(found.port);
        found.candidate.deviceName = kind.builtIn ? "Serial" + std::to_string(index) : devicePath;
        found.candidate.devicePath = devicePath;
        found.identity = {RealPath(devicePath), number};
        return found;
    }
    return std::nullopt;
}

std::vector<Discovered> ReadDiscovered(const fs::path& sysfsRoot, const fs::path& devRoot)
{
    std::vector<Discovered> found;
    std::error_code error;
    // An error opening or advancing the iterator ends the scan with whatever was found so far.
    for (fs::directory_iterator it(sysfsRoot, error), end; !error && it != end; it.increment(error)) {
        if (std::optional<Discovered> port = Classify(it->path(), devRoot))
            found.push_back(std::move(*port));
    }
    // Directory order is unspecified, so ports are sorted by COM number.
    std::sort(found.begin(), found.end(), [](const Discovered& a, const Discovered& b) { return a.port < b.port; });
    return found;
}

} // namespace

LinuxSerialPortSource::LinuxSerialPortSource(std::string iniPath, std::string sysfsRoot, std::string devRoot)
    : iniPath_(std::move(iniPath)), sysfsRoot_(std::move(sysfsRoot)), devRoot_(std::move(devRoot))
{
}

std::vector<SerialPortSource::Candidate> LinuxSerialPortSource::Enumerate()
{
    const std::vector<Pinned> pinned = ReadPinned(iniPath_);
    std::vector<Candidate> ports;
    for (const Pinned& p : pinned)
        ports.push_back(p.candidate);

    for (Discovered& d : ReadDiscovered(sysfsRoot_, devRoot_)) {
        // A pinned com104 hides ttyUSB3 by name, and a pinned by-id link to it hides it by device.
        const bool shadowed = std::any_of(pinned.begin(), pinned.end(), [&](const Pinned& p) {
            return SameName(p.candidate.portName, d.candidate.portName) || SameDevice(p.identity, d.identity);
        });
        if (!shadowed)
            ports.push_back(std::move(d.candidate));
    }
    return ports;
}
