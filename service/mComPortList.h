#pragma once

#include "SerialPortSource.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// The serial ports the machine currently offers, by port name (COM1, COM2,
// ...), filtered so that only serial devices count: a candidate of the
// source is listed when it is pinned, or its device name contains "Serial"
// or "COM", or the pattern admits its device name. The list keeps the
// source's order and, for each port, the device path to open.
//
// The port manager owns one and refreshes it on every tick; every operation
// takes the list's lock.
class mComPortList {
public:
    // The list starts empty; the first Refresh fills it.
    mComPortList(std::string pattern, std::unique_ptr<SerialPortSource> source);
    // Over the machine's own ports, with [Devices] pins read from iniPath.
    mComPortList(std::string pattern, std::string iniPath);
    ~mComPortList();
    mComPortList(const mComPortList&) = delete;
    mComPortList& operator=(const mComPortList&) = delete;

    // Reads the source again; true when the names, their order or a device
    // path changed. A port name the source gives twice is listed once.
    bool Refresh();

    // Position of the first name equal to name (case-sensitive), or -1.
    int IndexOf(std::string_view name) const;
    // The name at index, or an empty text when index is out of range.
    std::string NameAt(int index) const;
    int Count() const;

    // The device path of the port at index / of the named port; empty when
    // there is none.
    std::string DevicePathAt(int index) const;
    std::string DevicePathOf(std::string_view name) const;

    // True when some non-empty piece of pattern (pieces separated by '|')
    // occurs in valueName, case-sensitively. An empty pattern admits nothing.
    static bool Matches(std::string_view valueName, std::string_view pattern);

private:
    int IndexOfLocked(std::string_view name) const;

    mutable std::mutex lock_;
    std::string pattern_;
    std::vector<std::string> names_;
    std::vector<std::string> devicePaths_; // parallel to names_
    std::unique_ptr<SerialPortSource> source_;
};
