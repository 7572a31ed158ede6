#include "SerialDevice.h"

#include "CustomBaudRate.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct StandardSpeed {
    std::uint32_t baud;
    speed_t code;
};

// The rates that termios names with a B-constant; every other rate is set
// through termios2.
constexpr StandardSpeed kStandardSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

bool FindStandardSpeed(std::uint32_t baud, speed_t& code)
{
    for (const StandardSpeed& speed : kStandardSpeeds) {
        if (speed.baud == baud) {
            code = speed.code;
            return true;
        }
    }
    return false;
}

tcflag_t SizeFlag(int dataBits)
{
    switch (dataBits) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    default:
        return CS8;
    }
}

SerialDevice::Result Failure(const char* call, int err = errno)
{
    return {std::error_code(err, std::generic_category()), call};
}

SerialDevice::Result NotOpen(const char* call)
{
    return Failure(call, EBADF);
}

} // namespace

SerialDevice::~SerialDevice()
{
    Close();
}

SerialDevice::Result SerialDevice::Open(const std::string& path)
{
    if (fd_ >= 0)
        return Failure("open", EBUSY);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Failure("open");
    const auto fail = [fd](const char* call) {
        const int err = errno;
        ::close(fd);
        return Failure(call, err);
    };
    // flock keeps out other programs that lock the device the same way;
    // TIOCEXCL keeps out every later open(), locking or not (root excepted).
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return fail("flock");
    if (::ioctl(fd, TIOCEXCL) != 0)
        return fail("ioctl TIOCEXCL");

    termios tio {};
    if (::tcgetattr(fd, &tio) != 0)
        return fail("tcgetattr");
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    // Bytes with parity errors are passed on as received, not replaced, and
    // no XON/XOFF characters are sent or obeyed.
    tio.c_iflag &= ~(INPCK | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
        return fail("tcsetattr");
    fd_ = fd;
    return {};
}

void SerialDevice::Close()
{
    if (fd_ < 0)
        return;
    // The exclusive flag belongs to the tty, not to this descriptor: clear it
    // so that the next open (ours or another program's) is not refused.
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
}

bool SerialDevice::ComposeFormat(termios& tio, const Format& format)
{
    if (format.dataBits < 5 || format.dataBits > 8 || format.baud == 0)
        return false;
    speed_t code = B0;
    if (FindStandardSpeed(format.baud, code)) {
        ::cfsetispeed(&tio, code);
        ::cfsetospeed(&tio, code);
        tio.c_cflag &= ~CIBAUD; // no separate input speed: input follows output
    }
    tio.c_cflag = (tio.c_cflag & ~CSIZE) | SizeFlag(format.dataBits);
    switch (format.parity) {
    case 'N':
        tio.c_cflag &= ~(PARENB | PARODD);
        break;
    case 'E':
        tio.c_cflag = (tio.c_cflag | PARENB) & ~PARODD;
        break;
    case 'O':
        tio.c_cflag |= PARENB | PARODD;
        break;
    default:
        break; // the current parity stays
    }
    if (format.stopBits == 1)
        tio.c_cflag &= ~CSTOPB;
    else
        tio.c_cflag |= CSTOPB;
    if (format.ctsFlow)
        tio.c_cflag |= CRTSCTS;
    else
        tio.c_cflag &= ~CRTSCTS;
    return true;
}

SerialDevice::Result SerialDevice::SetFormat(const Format& format)
{
    if (fd_ < 0)
        return NotOpen("tcsetattr");
    termios wanted {};
    if (::tcgetattr(fd_, &wanted) != 0)
        return Failure("tcgetattr");
    if (!ComposeFormat(wanted, format))
        return Failure("SetFormat", EINVAL);

    // glibc answers EINVAL when the driver quietly dropped part of the
    // change, and then only if nothing else changed; the check below gives
    // the same answer every time, so such an EINVAL goes on to it.
    if (::tcsetattr(fd_, TCSANOW, &wanted) != 0 && errno != EINVAL)
        return Failure("tcsetattr");
    speed_t code = B0;
    if (!FindStandardSpeed(format.baud, code)) {
        if (const std::error_code err = SetCustomBaudRate(fd_, format.baud))
            return {err, "ioctl TCSETS2"};
    }

    termios taken {};
    if (::tcgetattr(fd_, &taken) != 0)
        return Failure("tcgetattr");
    constexpr tcflag_t kFormatFlags = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS;
    if ((taken.c_cflag & kFormatFlags) != (wanted.c_cflag & kFormatFlags))
        return Failure("tcsetattr", EINVAL);
    if (code != B0 && ::cfgetospeed(&taken) != code)
        return Failure("tcsetattr", EINVAL);
    return {};
}

SerialDevice::Result SerialDevice::SetLine(Line line, bool on)
{
    const char* call = on ? "ioctl TIOCMBIS" : "ioctl TIOCMBIC";
    if (fd_ < 0)
        return NotOpen(call);
    int bits = line == Line::Rts ? TIOCM_RTS : TIOCM_DTR;
    if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) != 0)
        return Failure(call);
    return {};
}

SerialDevice::Result SerialDevice::QueuedInput(std::size_t& count)
{
    count = 0;
    if (fd_ < 0)
        return NotOpen("ioctl TIOCINQ");
    int queued = 0;
    if (::ioctl(fd_, TIOCINQ, &queued) != 0)
        return Failure("ioctl TIOCINQ");
    count = queued > 0 ? static_cast<std::size_t>(queued) : 0;
    return {};
}

SerialDevice::Result SerialDevice::Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& count)
{
    count = 0;
    if (fd_ < 0)
        return NotOpen("read");
    if (capacity == 0)
        return {};
    const ssize_t got = ::read(fd_, buffer, capacity);
    if (got < 0) {
        if (errno == EAGAIN || errno == EINTR)
            return {};
        return Failure("read");
    }
    count = static_cast<std::size_t>(got);
    return {};
}

SerialDevice::Result SerialDevice::Write(const std::uint8_t* bytes, std::size_t n, std::size_t& count)
{
    count = 0;
    if (fd_ < 0)
        return NotOpen("write");
    if (n == 0)
        return {};
    const ssize_t took = ::write(fd_, bytes, n);
    if (took < 0) {
        if (errno == EAGAIN || errno == EINTR)
            return {};
        return Failure("write");
    }
    count = static_cast<std::size_t>(took);
    return {};
}

SerialDevice::Result SerialDevice::Purge(bool input, bool output)
{
    if (fd_ < 0)
        return NotOpen("tcflush");
    if (!input && !output)
        return {};
    const int which = input && output ? TCIOFLUSH : (input ? TCIFLUSH : TCOFLUSH);
    if (::tcflush(fd_, which) != 0)
        return Failure("tcflush");
    return {};
}
