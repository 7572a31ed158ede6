#pragma once

#include <string>
#include <vector>

// Where the service learns which serial ports the machine offers: one
// candidate per port, before the ComPattern filter is applied.
class SerialPortSource {
public:
    struct Candidate {
        std::string portName;   // COM5: keys the settings and picks the listen port
        std::string deviceName; // what the filter looks at (Serial0, /dev/ttyUSB0, a pinned path)
        std::string devicePath; // what is opened
        bool pinned = false;    // chosen by the administrator: always passes the filter
    };

    virtual ~SerialPortSource() = default;

    // The current candidates, each port name once, in list order. Never
    // throws; a source that cannot be read gives fewer (or no) candidates.
    virtual std::vector<Candidate> Enumerate() = 0;
};
