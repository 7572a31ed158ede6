/*
 * Checks how mComPortList picks serial ports from a source of candidates. A port is listed when it
 * is pinned, when its device name is one of the built-in kinds such as Serial0 or \Device\COMBUS0,
 * or when it contains a piece of the '|'-separated pattern. Refresh takes a new snapshot from the
 * source and reports whether the listed names, their order or their device paths changed. A fake
 * source hands out a vector that the fixture shares, so a test can change the ports between calls
 * to Refresh.
 */
#include "mComPortList.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Candidate = SerialPortSource::Candidate;

// Hands out whatever the test put into the shared vector last.
class FakeSource : public SerialPortSource {
public:
    explicit FakeSource(std::shared_ptr<std::vector<Candidate>> ports) : ports_(std::move(ports)) {}
    // A copy is returned on each call, so every Refresh sees the vector as it stands at that
    // moment.
    std::vector<Candidate> Enumerate() override { return *ports_; }

private:
    std::shared_ptr<std::vector<Candidate>> ports_;
};

// The device name comes first here but second in Candidate. Without a path, Port("Serial0",
// "COM1") gets "/dev/COM1".
Candidate Port(std::string deviceName, std::string portName, std::string devicePath = {}, bool pinned = false)
{
    if (devicePath.empty())
        devicePath = "/dev/" + portName;
    return {std::move(portName), std::move(deviceName), std::move(devicePath), pinned};
}

class ComPortListTest : public ::testing::Test {
protected:
    // Each list gets its own source, but every source reads the fixture's one vector.
    mComPortList Make(std::string pattern = {}) { return mComPortList(std::move(pattern), std::make_unique<FakeSource>(ports)); }

    static std::vector<std::string> Names(const mComPortList& list)
    {
        std::vector<std::string> names;
        for (int i = 0; i < list.Count(); ++i)
            names.push_back(list.NameAt(i));
        return names;
    }

    std::shared_ptr<std::vector<Candidate>> ports = std::make_shared<std::vector<Candidate>>();
};

using NameList = std::vector<std::string>;

TEST_F(ComPortListTest, BuiltInSerialPortsPassWithEmptyPattern)
{
    *ports = {Port("\\Device\\Serial0", "COM1", "/dev/ttyS0"), Port("\\Device\\Serial1", "COM2", "/dev/ttyS1")};
    mComPortList list = Make();
    // The list stays empty until the first Refresh.
    EXPECT_EQ(list.Count(), 0);
    EXPECT_TRUE(list.Refresh());
    EXPECT_EQ(Names(list), (NameList{"COM1", "COM2"}));
    EXPECT_EQ(list.IndexOf("COM2"), 1);
    // Lookups by name are case-sensitive. An index or name that is not listed gives -1 or an empty
    // string, never a failure.
    EXPECT_EQ(list.IndexOf("com2"), -1);
    EXPECT_EQ(list.IndexOf("COM3"), -1);
    EXPECT_EQ(list.NameAt(2), "");
    EXPECT_EQ(list.NameAt(-1), "");
    EXPECT_EQ(list.DevicePathAt(0), "/dev/ttyS0");
    EXPECT_EQ(list.DevicePathOf("COM2"), "/dev/ttyS1");
    EXPECT_EQ(list.DevicePathAt(2), "");
    EXPECT_EQ(list.DevicePathOf("COM3"), "");
}

TEST_F(ComPortListTest, FilterAdmitsByNameOrPatternOrPin)
{
    struct Case {
        const char* deviceName;
        const char* pattern;
        bool pinned;
        bool listed;
    };
    // Matching is case-sensitive, so "vcp", "serial2" and "ComBus0" fail. A pinned port is listed
    // whatever the pattern.
    const Case cases[] = {
        {"\\Device\\Serial0", "", false, true},
        {"\\Device\\VCP0", "", false, false},
        {"\\Device\\VCP0", "VCP", false, true},
        {"\\Device\\VCP0", "|VCP", false, true},
        {"\\Device\\VCP0", "vcp", false, false},
        {"\\Device\\serial2", "", false, false},
        {"\\Device\\serial2", "Serial", false, false},
        {"\\Device\\COMBUS0", "", false, true},
        {"\\Device\\ComBus0", "", false, false},
        {"/dev/ttyUSB0", "", false, false},
        {"/dev/ttyUSB0", "ttyUSB|ttyACM", false, true},
        {"/dev/ttyACM3", "ttyUSB|ttyACM", false, true},
        {"/dev/ttyAMA0", "ttyUSB|ttyACM", false, false},
        {"/dev/serial/by-id/usb-adapter", "", true, true},
        {"/dev/pts/4", "ttyUSB", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.deviceName) + " with pattern \"" + c.pattern + "\"");
        *ports = {Port(c.deviceName, "COM5", "/dev/x", c.pinned)};
        mComPortList list = Make(c.pattern);
        // Refresh returns true when going from empty to one port, and false when the list stays
        // empty.
        EXPECT_EQ(list.Refresh(), c.listed);
        EXPECT_EQ(list.Count(), c.listed ? 1 : 0);
        EXPECT_EQ(list.IndexOf("COM5"), c.listed ? 0 : -1);
    }
}

TEST_F(ComPortListTest, KeepsTheSourcesOrderAmongAdmittedPorts)
{
    *ports = {Port("/dev/pts/7", "COM9", "/dev/pts/7", true), Port("Serial2", "COM3"), Port("/dev/ttyACM0", "COM141"),
              Port("Serial0", "COM1"), Port("/dev/ttyUSB0", "COM101")};
    // ttyACM0 fits neither the pattern nor the built-in names and is dropped. The others keep the
    // source's order, not an order by name.
    mComPortList list = Make("ttyUSB");
    list.Refresh();
    EXPECT_EQ(Names(list), (NameList{"COM9", "COM3", "COM1", "COM101"}));
    EXPECT_EQ(list.DevicePathOf("COM9"), "/dev/pts/7");
}

TEST_F(ComPortListTest, RefreshAnswersWhetherNamesOrderOrPathsChanged)
{
    mComPortList list = Make("VCP");
    EXPECT_FALSE(list.Refresh()) << "empty stays empty";

    *ports = {Port("Serial0", "COM1"), Port("Serial1", "COM2")};
    EXPECT_TRUE(list.Refresh());
    EXPECT_FALSE(list.Refresh()) << "unchanged";

    *ports = {Port("Serial1", "COM2"), Port("Serial0", "COM1")};
    EXPECT_TRUE(list.Refresh()) << "reordered";
    EXPECT_EQ(Names(list), (NameList{"COM2", "COM1"}));

    ports->push_back(Port("\\Device\\Other0", "COM7"));
    // The dropped candidate leaves the listed ports as they were, so Refresh reports no change.
    EXPECT_FALSE(list.Refresh()) << "a candidate the filter drops changes nothing";

    (*ports)[0].devicePath = "/dev/pts/3";
    EXPECT_TRUE(list.Refresh()) << "same names, other device";
    EXPECT_EQ(list.DevicePathOf("COM2"), "/dev/pts/3");
    EXPECT_FALSE(list.Refresh());

    (*ports)[1].deviceName = "Serial9";
    // Serial9 still passes the filter. The device name itself is not compared between snapshots.
    EXPECT_FALSE(list.Refresh()) << "the device name only filters";

    ports->erase(ports->begin());
    EXPECT_TRUE(list.Refresh()) << "removed";
    EXPECT_EQ(Names(list), (NameList{"COM1"}));

    ports->clear();
    EXPECT_TRUE(list.Refresh());
    EXPECT_EQ(list.Count(), 0);
}

TEST_F(ComPortListTest, APortNameGivenTwiceIsListedOnce)
{
    *ports = {Port("Serial0", "COM1", "/dev/first"), Port("Serial5", "COM1", "/dev/second"), Port("Serial1", "COM2")};
    mComPortList list = Make();
    list.Refresh();
    EXPECT_EQ(Names(list), (NameList{"COM1", "COM2"}));
    EXPECT_EQ(list.DevicePathOf("COM1"), "/dev/first");
}

TEST(ComPortListMatches, PiecesOfThePattern)
{
    struct Case {
        const char* valueName;
        const char* pattern;
        bool matches;
    };
    // A pattern piece matches as a substring of the value. An empty value, an empty pattern or a
    // pattern of separators alone matches nothing, and a piece longer than the value cannot match.
    const Case cases[] = {
        {"\\Device\\VCP0", "", false},
        {"", "", false},
        {"", "VCP", false},
        {"\\Device\\VCP0", "VCP", true},
        {"\\Device\\VCP0", "|VCP", true},
        {"\\Device\\VCP0", "VCP|", true},
        {"\\Device\\VCP0", "USB||VCP", true},
        {"\\Device\\VCP0", "|", false},
        {"\\Device\\VCP0", "||", false},
        {"\\Device\\VCP0", "vcp", false},
        {"\\Device\\VCP0", "USB|ACM", false},
        {"\\Device\\VCP0", "\\Device\\VCP0", true},
        {"\\Device\\VCP0", "\\Device\\VCP01", false},
        {"/dev/ttyACM1", "ttyUSB|ttyACM", true},
        {"/dev/ttyUSB1", "ttyUSB|ttyACM", true},
        {"/dev/ttyAMA1", "ttyUSB|ttyACM", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mComPortList::Matches(c.valueName, c.pattern), c.matches)
            << "\"" << c.valueName << "\" with pattern \"" << c.pattern << "\"";
}

} // namespace
