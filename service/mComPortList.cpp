/*
 * Keeps a filtered snapshot of the source's serial ports as two parallel vectors, names_ and
 * devicePaths_, both guarded by lock_. Refresh builds fresh vectors from the source's candidates
 * and moves them in only when they differ, so a reader sees either the old list or the new one.
 * Each public read takes the lock on its own, so an index from one call is checked again against
 * the current list by the next. IndexOfLocked lets DevicePathOf look up and read under a single
 * lock.
 */
#include "mComPortList.h"

#include "LinuxSerialPortSource.h"
#include "SplitText.h"

#include <utility>

namespace {

bool Contains(std::string_view text, std::string_view piece)
{
    return text.find(piece) != std::string_view::npos;
}

} // namespace

mComPortList::mComPortList(std::string pattern, std::unique_ptr<SerialPortSource> source)
    : pattern_(std::move(pattern)), source_(std::move(source))
{
}

mComPortList::mComPortList(std::string pattern, std::string iniPath)
    : mComPortList(std::move(pattern), std::make_unique<LinuxSerialPortSource>(std::move(iniPath)))
{
}

mComPortList::~mComPortList() = default;

bool mComPortList::Refresh()
{
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> names;
    std::vector<std::string> paths;
    // Without a source the new list is empty, and Refresh reports a change if the old one was not.
    if (source_) {
        for (SerialPortSource::Candidate& port : source_->Enumerate()) {
            // Pinned wins over the name tests; for example, with pattern "USB|ACM", device name
            // "ttyACM0" is admitted through Matches.
            const bool admitted = port.pinned || Contains(port.deviceName, "Serial") ||
                                  Contains(port.deviceName, "COM") || Matches(port.deviceName, pattern_);
            if (!admitted)
                continue;
            // Linear search over the names kept so far; for a duplicate name, the first candidate
            // and its device path stay.
            bool listed = false;
            for (const std::string& name : names)
                listed = listed || name == port.portName;
            if (listed)
                continue;
            names.push_back(std::move(port.portName));
            paths.push_back(std::move(port.devicePath));
        }
    }

    // Vector comparison counts order, so the same names in a new order also report a change.
    const bool changed = names != names_ || paths != devicePaths_;
    if (changed) {
        names_ = std::move(names);
        devicePaths_ = std::move(paths);
    }
    return changed;
}

int mComPortList::IndexOfLocked(std::string_view name) const
{
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == name)
            return static_cast<int>(i);
    return -1;
}

int mComPortList::IndexOf(std::string_view name) const
{
    std::lock_guard<std::mutex> hold(lock_);
    return IndexOfLocked(name);
}

std::string mComPortList::NameAt(int index) const
{
    std::lock_guard<std::mutex> hold(lock_);
    // Negative and too-large indices both give the empty text.
    if (index < 0 || static_cast<std::size_t>(index) >= names_.size())
        return {};
    return names_[static_cast<std::size_t>(index)];
}

int mComPortList::Count() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<int>(names_.size());
}

std::string mComPortList::DevicePathAt(int index) const
{
    std::lock_guard<std::mutex> hold(lock_);
    if (index < 0 || static_cast<std::size_t>(index) >= devicePaths_.size())
        return {};
    return devicePaths_[static_cast<std::size_t>(index)];
}

std::string mComPortList::DevicePathOf(std::string_view name) const
{
    std::lock_guard<std::mutex> hold(lock_);
    const int index = IndexOfLocked(name);
    return index < 0 ? std::string() : devicePaths_[static_cast<std::size_t>(index)];
}

bool mComPortList::Matches(std::string_view valueName, std::string_view pattern)
{
    std::vector<std::string> pieces;
    SplitText(pattern, '|', pieces);
    for (const std::string& piece : pieces)
        if (!piece.empty() && Contains(valueName, piece))
            return true;
    return false;
}
