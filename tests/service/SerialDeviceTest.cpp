/*
 * Tests SerialDevice in two ways. ComposeFormat is checked against two different starting termios
 * records: it must set the speed, data bits, parity, stop bits and RTS/CTS, and it must leave the
 * record untouched when it refuses a format. A second test opens a pseudo-terminal as the device
 * and checks that each failure reports both its error code and the name of the system call that
 * failed.
 */
#include "PtyPair.h"
#include "SerialDevice.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <termios.h>

namespace {

// One row of expectations: the format passed in, followed by the output speed and c_cflag bits
// expected afterwards.
struct FormatCase {
    const char* name;
    SerialDevice::Format format;
    speed_t speed; // B0: the speed stays as it was
    tcflag_t size;
    tcflag_t parity; // PARENB and PARODD
    bool twoStopBits;
    bool rtsCts;
};

// Two starting records: everything off at 1200 bit/s, and everything on.
termios Quiet()
{
    termios tio{};
    tio.c_cflag = CS8 | CREAD | CLOCAL;
    ::cfsetospeed(&tio, B1200);
    ::cfsetispeed(&tio, B1200);
    return tio;
}

termios Busy()
{
    termios tio = Quiet();
    tio.c_cflag = (tio.c_cflag & ~CSIZE) | CS5 | PARENB | PARODD | CSTOPB | CRTSCTS;
    // CIBAUD holds an input speed code shifted left by 16. A composed record must clear it
    // whenever a speed is set.
    tio.c_cflag |= B600 << 16; // a separate input speed (CIBAUD)
    return tio;
}

TEST(SerialDeviceFormat, ComposesEveryFieldOfTheFormat)
{
    // Rows starting from Quiet. Both 0 and 15 stop bits are expected to give CSTOPB, and 'M' is
    // expected to leave parity off. 250000 has no B-constant, so its row uses B0 and expects
    // Quiet's 1200 bit/s to stay.
    const FormatCase fromQuiet[] = {
        {"8N1", {9600, 8, 'N', 1, false}, B9600, CS8, 0, false, false},
        {"7E2 with flow", {19200, 7, 'E', 2, true}, B19200, CS7, PARENB, true, true},
        {"6O1", {300, 6, 'O', 1, false}, B300, CS6, PARENB | PARODD, false, false},
        {"5 bits, 0 stop bits", {4000000, 5, 'N', 0, false}, B4000000, CS5, 0, true, false},
        {"mark keeps none", {2400, 8, 'M', 1, false}, B2400, CS8, 0, false, false},
        {"rate without a constant", {250000, 8, 'N', 15, false}, B0, CS8, 0, true, false},
    };
    // Busy starts with PARENB, PARODD, CSTOPB and CRTSCTS set. 'E' must clear PARODD, while 'S'
    // and lower-case 'e' leave both parity bits exactly as they were.
    const FormatCase fromBusy[] = {
        {"8N1", {115200, 8, 'N', 1, false}, B115200, CS8, 0, false, false},
        {"even clears odd", {9600, 7, 'E', 1, false}, B9600, CS7, PARENB, false, false},
        {"space keeps odd", {9600, 8, 'S', 2, true}, B9600, CS8, PARENB | PARODD, true, true},
        {"lower-case letters are not parities", {9600, 8, 'e', 2, true}, B9600, CS8, PARENB | PARODD, true, true},
    };
    const auto check = [](const termios& start, const FormatCase& c) {
        SCOPED_TRACE(c.name);
        termios tio = start;
        ASSERT_TRUE(SerialDevice::ComposeFormat(tio, c.format));
        // For B0 rows the output speed is compared with the starting record's, because it is
        // expected not to change.
        EXPECT_EQ(::cfgetospeed(&tio), c.speed == B0 ? ::cfgetospeed(&start) : c.speed);
        EXPECT_EQ(tio.c_cflag & CSIZE, c.size);
        EXPECT_EQ(tio.c_cflag & (PARENB | PARODD), c.parity);
        EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.twoStopBits);
        EXPECT_EQ((tio.c_cflag & CRTSCTS) != 0, c.rtsCts);
        if (c.speed != B0) {
            EXPECT_EQ(tio.c_cflag & CIBAUD, 0u); // input follows output
        }
        // Receiver enable and ignore-modem-control must survive every composition.
        EXPECT_EQ(tio.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
    };
    for (const FormatCase& c : fromQuiet)
        check(Quiet(), c);
    for (const FormatCase& c : fromBusy)
        check(Busy(), c);
}

TEST(SerialDeviceFormat, RefusesFormatsNoDriverTakes)
{
    // 4 and 9 data bits and speed 0 must all be refused.
    for (const SerialDevice::Format bad : {SerialDevice::Format{9600, 4, 'N', 1, false},
                                           SerialDevice::Format{9600, 9, 'N', 1, false},
                                           SerialDevice::Format{0, 8, 'N', 1, false}}) {
        termios tio = Busy();
        const termios before = tio;
        EXPECT_FALSE(SerialDevice::ComposeFormat(tio, bad));
        // memcmp compares the whole record, including padding, so it shows that a refusal writes
        // to no field at all.
        EXPECT_EQ(std::memcmp(&tio, &before, sizeof tio), 0);
    }
}

TEST(SerialDeviceCalls, FailuresNameTheCall)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok()) << pty.Error();
    SerialDevice device;
    // count starts nonzero to show that QueuedInput sets it to 0 even when the device is closed.
    std::size_t count = 1;

    // Closed: nothing reaches the system.
    EXPECT_EQ(device.QueuedInput(count).error, std::errc::bad_file_descriptor);
    EXPECT_EQ(count, 0u);
    // Even with nothing open, the result names the call that would have been made.
    EXPECT_STREQ(device.Purge(true, true).call, "tcflush");

    SerialDevice::Result result = device.Open("/nonexistent/ttyKIV");
    EXPECT_EQ(result.error, std::errc::no_such_file_or_directory);
    EXPECT_STREQ(result.call, "open");
    // /dev/null opens, but it is not a terminal, so TIOCEXCL fails there and the device is left
    // closed.
    result = device.Open("/dev/null");
    EXPECT_FALSE(result.ok());
    EXPECT_STREQ(result.call, "ioctl TIOCEXCL"); // not a terminal
    EXPECT_FALSE(device.IsOpen());

    ASSERT_TRUE(device.Open(pty.SlavePath()).ok());
    // A second Open on the same object reports device_or_resource_busy while the first open is
    // still held.
    EXPECT_EQ(device.Open(pty.SlavePath()).error, std::errc::device_or_resource_busy);

    SerialDevice other;
    // A second object opens the same slave path while the first still holds it.
    result = other.Open(pty.SlavePath());
    EXPECT_FALSE(result.ok());
    // Root passes TIOCEXCL but not the lock; anyone else stops at open.
    EXPECT_TRUE(std::string(result.call) == "flock" || std::string(result.call) == "open") << result.call;

    result = device.SetLine(SerialDevice::Line::Rts, true);
    EXPECT_FALSE(result.ok()); // a pseudo-terminal has no modem lines
    EXPECT_STREQ(result.call, "ioctl TIOCMBIS");
    EXPECT_STREQ(device.SetLine(SerialDevice::Line::Dtr, false).call, "ioctl TIOCMBIC");

    // The terminal keeps 8 bits and no parity: reported, the rest applied.
    result = device.SetFormat({57600, 7, 'E', 2, false});
    // tcsetattr reports invalid_argument for 7E, yet reading the record back through the pair's
    // own slave descriptor shows that the speed and the two stop bits were applied.
    EXPECT_EQ(result.error, std::errc::invalid_argument);
    EXPECT_STREQ(result.call, "tcsetattr");
    termios tio{};
    ASSERT_EQ(::tcgetattr(pty.Slave(), &tio), 0);
    EXPECT_EQ(::cfgetospeed(&tio), B57600);
    EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
    EXPECT_TRUE(device.SetFormat({57600, 8, 'N', 2, false}).ok());

    // Nothing queued, nothing to read; a write is taken at once.
    EXPECT_TRUE(device.QueuedInput(count).ok());
    EXPECT_EQ(count, 0u);
    std::uint8_t buffer[8];
    // A read with nothing waiting returns at once as ok, with count 0.
    EXPECT_TRUE(device.Read(buffer, sizeof buffer, count).ok());
    EXPECT_EQ(count, 0u);
    const std::uint8_t out[3] = {1, 2, 3};
    EXPECT_TRUE(device.Write(out, sizeof out, count).ok());
    EXPECT_EQ(count, 3u);
    // Bytes written by the device come out on the master side, in the same order.
    EXPECT_EQ(pty.Receive(3), (std::vector<std::uint8_t>{1, 2, 3}));

    // Hung up: the queue query fails, which is how a vanished device shows.
    pty.HangUp();
    // Once both ends are closed, the device's own descriptor fails the TIOCINQ query.
    result = device.QueuedInput(count);
    EXPECT_FALSE(result.ok());
    EXPECT_STREQ(result.call, "ioctl TIOCINQ");
    device.Close();
    EXPECT_FALSE(device.IsOpen());
}

} // namespace
