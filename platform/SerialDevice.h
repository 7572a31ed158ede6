#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

struct termios;

// One serial device node (/dev/ttyS0, /dev/ttyUSB0, a pseudo-terminal)
// driven through termios and ioctl. Open takes the device for this process
// alone (TIOCEXCL against other opens, flock against other programs that
// lock) and puts it in raw mode; no call ever blocks: reads take what is
// queued, writes hand over what the driver takes at once.
//
// Not thread-safe: the owner serialises every call, including Close.
class SerialDevice {
public:
    // The outcome of a call: success, or the error and the system call that
    // reported it ("open", "flock", "tcsetattr", "ioctl TIOCINQ", ...).
    struct Result {
        std::error_code error;
        const char* call = "";

        bool ok() const { return !error; }
    };

    // Speed and character format.
    struct Format {
        std::uint32_t baud = 9600;    // any rate the driver takes
        int dataBits = 8;             // 5 .. 8
        char parity = 'N';            // 'N', 'E', 'O'; any other letter keeps the current parity
        int stopBits = 1;             // 1: one stop bit; any other value: two
        bool ctsFlow = false;         // hold output while CTS is off (CRTSCTS: RTS follows input too)
    };

    enum class Line { Rts, Dtr };

    SerialDevice() = default;
    ~SerialDevice();
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    // Opens path (O_RDWR, O_NOCTTY, O_NONBLOCK, O_CLOEXEC), exclusive, raw:
    // 8-bit clean input and output, no echo, no signals, no software flow
    // control, no parity check, modem status ignored (CLOCAL), receiver on,
    // VMIN 0 and VTIME 0. Fails when already open.
    Result Open(const std::string& path);

    // Releases the device. Data still queued is not discarded here.
    void Close();

    bool IsOpen() const { return fd_ >= 0; }

    // Applies speed and format. A rate without a B-constant goes through
    // termios2 (BOTHER). Data bits outside 5..8 or a speed of 0 fail with
    // invalid_argument and change nothing. A driver that leaves out part of
    // the format (pseudo-terminals keep 8 bits and no parity) fails with
    // invalid_argument too, after the rest has been applied.
    Result SetFormat(const Format& format);

    // Writes format into a terminal record: size, parity, stop bits, flow
    // and, for a rate with a B-constant, the speed. False, with tio
    // untouched, for data bits outside 5..8 or a speed of 0.
    static bool ComposeFormat(termios& tio, const Format& format);

    // Switches RTS or DTR. Devices without modem lines (pseudo-terminals)
    // fail with ENOTTY and nothing else happens.
    Result SetLine(Line line, bool on);

    // Bytes received and not yet read (TIOCINQ).
    Result QueuedInput(std::size_t& count);

    // Reads up to capacity bytes that are already queued; count 0 when none.
    Result Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& count);

    // Hands over as many bytes as the driver takes at once; count 0 when its
    // output buffer is full.
    Result Write(const std::uint8_t* bytes, std::size_t n, std::size_t& count);

    // Discards received bytes not yet read and/or bytes not yet sent.
    Result Purge(bool input, bool output);

private:
    int fd_ = -1;
};
