#pragma once

#include "SerialPortSource.h"

#include <string>
#include <vector>

// The machine's serial ports as Linux shows them, read afresh at every
// Enumerate.
//
// Pinned ports: section [Devices] of KIV.ini, one key per port, the key the
// port name and the value the device path (COM5=/dev/serial/by-id/...). A
// pinned port is listed, pinned, with the value as device name and device
// path, while the path names a character device once symbolic links are
// followed (pseudo-terminals included). A pinned entry whose device is the
// same as an earlier pinned entry's is dropped.
//
// Discovered ports: every entry of the sysfs tty class with a `device` link,
// by kernel name:
//
//   ttyS<n>,   n < 100  ->  COM<n+1>    device name "Serial<n>"
//   ttyUSB<n>, n < 40   ->  COM<101+n>  device name <dev>/ttyUSB<n>
//   ttyACM<n>, n < 40   ->  COM<141+n>  device name <dev>/ttyACM<n>
//   ttyAMA<n>, n < 10   ->  COM<181+n>  device name <dev>/ttyAMA<n>
//
// so that every discovered port stays within COM1..COM191. The device path is
// always <dev>/<kernel name>. A ttyS<n> whose `type` attribute reads 0 (an
// 8250 placeholder with no UART behind it) is not a port. Other kinds, and
// numbers past their range, are left to [Devices]. A discovered port is
// dropped when a pinned port has its name (compared without regard to case,
// as settings keys are) or the same device (same real path, or same device
// number), so that no device is ever listed twice.
//
// Order: pinned ports in section order, then discovered ports by number.
class LinuxSerialPortSource : public SerialPortSource {
public:
    explicit LinuxSerialPortSource(std::string iniPath, std::string sysfsRoot = "/sys/class/tty",
                                   std::string devRoot = "/dev");

    std::vector<Candidate> Enumerate() override;

private:
    std::string iniPath_;
    std::string sysfsRoot_;
    std::string devRoot_;
};
