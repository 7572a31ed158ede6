#include "SerialTestSupport.h"

#include <termios.h>

namespace {

using namespace serialtest;

// A pseudo-terminal takes speed, stop bits and flow control as a serial
// driver does, but always keeps 8 data bits and no parity (only PARODD shows
// the parity asked for); Configure then answers false, having applied the
// rest. The full mapping of data bits and parity is checked on a terminal
// record in SerialDeviceTest.
struct LineCase {
    const char* name;
    char fromParity; // the parity configured before the case
    std::int32_t baud;
    std::uint8_t dataBits;
    char parity;
    std::uint8_t stopBits;
    std::int32_t ctsFlow;
    bool taken; // Configure's answer on a pseudo-terminal
    speed_t speed;
    bool oddParity;
    bool twoStopBits;
    bool rtsCts;
};

const LineCase kLineCases[] = {
    {"plain", 'N', 9600, 8, 'N', 1, 0, true, B9600, false, false, false},
    {"even, seven bits, two stop bits, flow", 'O', 19200, 7, 'E', 2, 1, false, B19200, false, true, true},
    {"odd", 'N', 115200, 8, 'O', 1, 0, false, B115200, true, false, false},
    {"zero stop bits mean two", 'N', 57600, 8, 'N', 0, 0, true, B57600, false, true, false},
    {"fifteen stop bits mean two", 'N', 4800, 8, 'N', 15, 0, true, B4800, false, true, false},
    {"mark keeps odd parity", 'O', 1200, 8, 'M', 1, 0, true, B1200, true, false, false},
    {"space keeps no parity", 'N', 1200, 8, 'S', 1, 0, true, B1200, false, false, false},
    {"bit 0 of the flow flag only", 'N', 9600, 8, 'N', 1, 2, true, B9600, false, false, false},
    {"any odd flow flag", 'N', 9600, 8, 'N', 1, 3, true, B9600, false, false, true},
};

TEST_F(SerialTest, ConfigureAppliesTheLineSettingsAtOnce)
{
    for (const LineCase& c : kLineCases) {
        SCOPED_TRACE(c.name);
        serial.Configure(2400, 8, c.fromParity, 1, 0, 0, 0, 0);
        EXPECT_EQ(serial.Configure(c.baud, c.dataBits, c.parity, c.stopBits, 0, 0, c.ctsFlow, 1), c.taken);
        const termios tio = Termios();
        EXPECT_EQ(::cfgetospeed(&tio), c.speed);
        EXPECT_EQ(pty.InputSpeed(), pty.OutputSpeed());
        EXPECT_EQ((tio.c_cflag & PARODD) != 0, c.oddParity);
        EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.twoStopBits);
        EXPECT_EQ((tio.c_cflag & CRTSCTS) != 0, c.rtsCts);
        // Raw mode survives every change.
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(tio.c_oflag & OPOST, 0u);
        EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | INPCK | ISTRIP), 0u);
        EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
        EXPECT_EQ(tio.c_cc[VMIN], 0);
        EXPECT_EQ(tio.c_cc[VTIME], 0);
        // Stored as given, whatever the driver made of it.
        EXPECT_TRUE(serial.GetSettings().Equals(
            mSerialSettings(c.baud, c.dataBits, c.parity, c.stopBits, 0, 0, c.ctsFlow, 1)));
    }
}

TEST(SerialSettings, AClosedPortStoresTheSettingsAndOpenAppliesThem)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok()) << pty.Error();
    mSerial serial("COM3", pty.SlavePath(), 2400, 8, 'N', 1, 0, 0, 0, 0);
    EXPECT_FALSE(serial.Configure(38400, 8, 'O', 2, 1, 1, 1, 1));
    EXPECT_TRUE(serial.GetSettings().Equals(mSerialSettings(38400, 8, 'O', 2, 1, 1, 1, 1)));
    ASSERT_TRUE(serial.Open()); // though the terminal refuses the parity
    termios tio{};
    ASSERT_EQ(::tcgetattr(pty.Slave(), &tio), 0);
    EXPECT_EQ(::cfgetospeed(&tio), B38400);
    EXPECT_NE(tio.c_cflag & PARODD, 0u);
    EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
    EXPECT_NE(tio.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);
}

TEST_F(SerialTest, SetBaudAndSetCtsFlowChangeOneValue)
{
    ASSERT_TRUE(serial.Configure(9600, 8, 'N', 2, 1, 0, 0, 1));
    serial.SetBaud(57600);
    EXPECT_EQ(Speed(), B57600);
    serial.SetCtsFlow(1);
    EXPECT_NE(Termios().c_cflag & CRTSCTS, 0u);
    EXPECT_NE(Termios().c_cflag & CSTOPB, 0u);
    EXPECT_TRUE(serial.GetSettings().Equals(mSerialSettings(57600, 8, 'N', 2, 1, 0, 1, 1)));

    // The same value again leaves the terminal alone, even where it was
    // changed behind the port's back.
    termios tio = Termios();
    ::cfsetospeed(&tio, B1200);
    ::cfsetispeed(&tio, B1200);
    tio.c_cflag &= ~CRTSCTS;
    ASSERT_EQ(::tcsetattr(pty.Slave(), TCSANOW, &tio), 0);
    serial.SetBaud(57600);
    serial.SetCtsFlow(1);
    EXPECT_EQ(Speed(), B1200);
    EXPECT_EQ(Termios().c_cflag & CRTSCTS, 0u);
    // A new value applies all stored settings.
    serial.SetBaud(2400);
    EXPECT_EQ(Speed(), B2400);
    EXPECT_NE(Termios().c_cflag & CRTSCTS, 0u);
    serial.SetCtsFlow(0);
    EXPECT_EQ(Termios().c_cflag & CRTSCTS, 0u);
}

TEST_F(SerialTest, RatesWithoutAConstantAreSetToo)
{
    if (!serial.Configure(250000, 8, 'N', 1, 0, 0, 0, 0))
        GTEST_SKIP() << "the pseudo-terminal refuses 250000 bit/s (it reads " << pty.OutputSpeed() << ")";
    EXPECT_EQ(pty.OutputSpeed(), 250000u);
    EXPECT_EQ(pty.InputSpeed(), 250000u);
    EXPECT_EQ(serial.GetSettings().baud(), 250000);
    ASSERT_TRUE(serial.Configure(31250, 8, 'N', 2, 0, 0, 0, 0));
    EXPECT_EQ(pty.OutputSpeed(), 31250u);
    EXPECT_NE(Termios().c_cflag & CSTOPB, 0u);
    // And back to a rate with a constant, in both directions.
    ASSERT_TRUE(serial.Configure(19200, 8, 'N', 1, 0, 0, 0, 0));
    EXPECT_EQ(pty.OutputSpeed(), 19200u);
    EXPECT_EQ(pty.InputSpeed(), 19200u);
    EXPECT_EQ(Speed(), B19200);
}

TEST_F(SerialTest, SettingsNoDriverTakesFailAndChangeNothing)
{
    ASSERT_TRUE(serial.Configure(19200, 8, 'N', 2, 0, 0, 1, 0));
    struct Bad {
        std::int32_t baud;
        std::uint8_t dataBits;
    };
    for (const Bad bad : {Bad{0, 8}, Bad{-9600, 8}, Bad{9600, 9}, Bad{9600, 4}}) {
        SCOPED_TRACE(testing::Message() << bad.baud << " bit/s, " << int(bad.dataBits) << " bits");
        EXPECT_FALSE(serial.Configure(bad.baud, bad.dataBits, 'O', 1, 0, 0, 0, 0));
        const termios tio = Termios();
        EXPECT_EQ(::cfgetospeed(&tio), B19200);
        EXPECT_EQ(tio.c_cflag & PARODD, 0u);
        EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
        EXPECT_NE(tio.c_cflag & CRTSCTS, 0u);
        // Stored all the same, and the port stays open and working.
        EXPECT_EQ(serial.GetSettings().dataBits(), bad.dataBits);
        EXPECT_TRUE(serial.WriteByte(0x44, 1.0));
        EXPECT_EQ(pty.Receive(1), Bytes{0x44});
    }
}

TEST_F(SerialTest, LineSwitchesOnATerminalWithoutLinesOnlyStoreTheValue)
{
    serial.SetRts(1);
    serial.SetDtr(1);
    serial.SetRts(1);
    EXPECT_EQ(serial.GetSettings().rts(), 1);
    EXPECT_EQ(serial.GetSettings().dtr(), 1);
    EXPECT_TRUE(serial.IsOpen());
    serial.SetDtr(0);
    EXPECT_EQ(serial.GetSettings().dtr(), 0);

    serial.Close();
    serial.SetRts(0);
    EXPECT_EQ(serial.GetSettings().rts(), 0);
    ASSERT_TRUE(serial.Open()); // applies the lines, harmlessly here
    ASSERT_TRUE(pty.Send({0x21}));
    std::uint8_t byte = 0;
    ASSERT_TRUE(serial.ReadByte(byte, 2.0));
    EXPECT_EQ(byte, 0x21);
}

} // namespace
