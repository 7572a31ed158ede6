/*
 * Checks that LinuxSerialPortSource turns a fake sysfs tty class, a fake device folder and the
 * [Devices] section of an ini file into COM-named candidates, and that mComPortList filters and
 * refreshes them. Each test builds its tree in a fresh temporary folder through the fixture, whose
 * source is pointed at that tree, then compares the enumerated names and fields with expected
 * lists. Two real pseudo-terminals supply character-device nodes for pins, because pins to regular
 * files, folders and missing paths are expected to be dropped. Some tests enumerate repeatedly to
 * show that the tree and the settings are read again on each call.
 */
#include "LinuxSerialPortSource.h"
#include "mComPortList.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Candidate = SerialPortSource::Candidate;
using NameList = std::vector<std::string>;

// A fresh folder under the temporary folder, removed with its content.
class TempFolder {
public:
    // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is kept in a mutable
    // string; on any failure path_ stays empty, and SetUp asserts against that.
    TempFolder()
    {
        std::error_code error;
        std::string pattern = (fs::temp_directory_path(error) / "kiv-ports-XXXXXX").string();
        if (!error && ::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    // The error_code overload keeps the destructor from throwing, and an empty path means creation
    // failed, so nothing is removed.
    ~TempFolder()
    {
        std::error_code error;
        if (!path_.empty())
            fs::remove_all(path_, error);
    }
    // Copying is deleted so that two objects never remove the same folder.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

// The master side of a pseudo-terminal, held open so that its slave node
// exists; closing it makes the slave node go away.
class PseudoTerminal {
public:
    // If any step fails, the master is closed and slave_ stays empty, so IsOpen reports false and
    // SetUp stops the test. O_NOCTTY keeps the terminal from becoming the process's controlling
    // terminal, and ptsname_r writes the slave path into the local buffer.
    PseudoTerminal()
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
            ::ptsname_r(master_, name, sizeof name) != 0) {
            Close();
            return;
        }
        slave_ = name;
    }
    ~PseudoTerminal() { Close(); }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool IsOpen() const { return master_ >= 0; }
    const std::string& Slave() const { return slave_; }

    // The slave's device number as a sysfs `dev` attribute reads.
    std::string DeviceNumberText() const
    {
        // stat follows the node to the device it names, and major and minor split st_rdev into the
        // major:minor text; an empty string means the node could not be read.
        struct stat info {};
        if (::stat(slave_.c_str(), &info) != 0)
            return {};
        return std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev));
    }

    void Close()
    {
        // Resetting to -1 turns a second call, such as the destructor's after an explicit Close,
        // into a no-op.
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }

private:
    int master_ = -1;
    std::string slave_;
};

// A fake sysfs tty class, a fake /dev and a KIV.ini, all in a temp folder.
class LinuxSerialPortSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These assertions come first so that a missing temporary folder or pseudo-terminal fails
        // the test before any folder is created under an empty root. No ini is written here, so
        // tests that never call WriteIni have no settings file.
        ASSERT_FALSE(temp.Path().empty());
        ASSERT_TRUE(pty1.IsOpen() && pty2.IsOpen()) << "no pseudo-terminals";
        fs::create_directories(sysfs);
        fs::create_directories(dev);
        fs::create_directories(devices);
    }

    // One sysfs class entry: deviceLink adds the device symlink, and the type and dev attributes
    // are written only when set, so tests can leave them absent.
    struct Tty {
        std::string name;
        bool deviceLink = true;
        std::optional<std::string> type = {};
        std::optional<std::string> devNumber = {};
    };

    void AddTty(const Tty& tty) const
    {
        const fs::path entry = sysfs / tty.name;
        fs::create_directories(entry);
        // The link points into a separate devices folder, as class entries link to their device;
        // entries without it are expected not to be discovered.
        if (tty.deviceLink) {
            fs::create_directories(devices / tty.name);
            fs::create_directory_symlink(devices / tty.name, entry / "device");
        }
        if (tty.type)
            std::ofstream(entry / "type") << *tty.type << "\n";
        if (tty.devNumber)
            std::ofstream(entry / "dev") << *tty.devNumber << "\n";
    }

    // std::ofstream truncates, so each call replaces the whole file, which lets tests change pins
    // between enumerations.
    void WriteIni(const std::string& text) const { std::ofstream(ini) << text; }

    // AddTty never creates a node at this path; it is the path a discovered candidate is expected
    // to carry.
    std::string DevPath(const std::string& name) const { return (dev / name).string(); }

    std::vector<Candidate> Enumerate() { return source.Enumerate(); }

    static NameList PortNames(const std::vector<Candidate>& ports)
    {
        NameList names;
        for (const Candidate& port : ports)
            names.push_back(port.portName);
        return names;
    }

    // The pointer refers into ports and is valid only while that vector lives; tests assert it is
    // non-null before dereferencing it.
    static const Candidate* Find(const std::vector<Candidate>& ports, const std::string& portName)
    {
        for (const Candidate& port : ports)
            if (port.portName == portName)
                return &port;
        return nullptr;
    }

    // Members are built in declaration order, so temp must come before the paths that read
    // temp.Path(), and source, declared last, receives the finished paths. Destruction runs in
    // reverse, so the pseudo-terminals close before the folder is removed.
    TempFolder temp;
    fs::path sysfs = temp.Path() / "sys" / "class" / "tty";
    fs::path devices = temp.Path() / "sys" / "devices";
    fs::path dev = temp.Path() / "dev";
    fs::path ini = temp.Path() / "KIV.ini";
    PseudoTerminal pty1;
    PseudoTerminal pty2;
    LinuxSerialPortSource source{ini.string(), sysfs.string(), dev.string()};
};

// The table fixes the expected numbering: ttyS n gives COM n+1 up to n = 99, ttyUSB and ttyACM
// take forty numbers each from COM101 and COM141, and ttyAMA takes ten from COM181. For example,
// ttyUSB39 gives 101+39 = COM140. Leading zeros, numbers past a range, other prefixes and entries
// without a device link give nothing.
TEST_F(LinuxSerialPortSourceTest, DiscoversMappedKindsWithADeviceBehindThem)
{
    struct Case {
        Tty tty;
        const char* port; // empty: not discovered
    };
    const Case cases[] = {
        {{"ttyS0", true, "4"}, "COM1"},
        {{"ttyS1", true, "0"}, ""}, // 8250 placeholder without a UART
        {{"ttyS2", true}, "COM3"},  // no type attribute: not a placeholder
        {{"ttyS3", false, "4"}, ""},
        {{"ttyS01", true, "4"}, ""},
        {{"ttyS99", true, "4"}, "COM100"},
        {{"ttyS100", true, "4"}, ""},
        {{"ttyUSB0"}, "COM101"},
        {{"ttyUSB1", false}, ""},
        {{"ttyUSB39"}, "COM140"},
        {{"ttyUSB40"}, ""},
        {{"ttyACM0"}, "COM141"},
        {{"ttyACM39"}, "COM180"},
        {{"ttyACM40"}, ""},
        {{"ttyAMA0"}, "COM181"},
        {{"ttyAMA9"}, "COM190"},
        {{"ttyAMA10"}, ""},
        {{"ttyXRUSB0"}, ""},
        {{"ttySAC0"}, ""},
        {{"ttyUSB"}, ""},
        {{"tty1"}, ""},
        {{"console", false}, ""},
    };
    for (const Case& c : cases)
        AddTty(c.tty);

    const std::vector<Candidate> ports = Enumerate();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tty.name);
        // Candidates are matched by devicePath because an undiscovered entry has no port name to
        // look up.
        const std::string path = DevPath(c.tty.name);
        const Candidate* found = nullptr;
        for (const Candidate& port : ports)
            if (port.devicePath == path)
                found = &port;
        if (*c.port == '\0') {
            EXPECT_EQ(found, nullptr);
            continue;
        }
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->portName, c.port);
        EXPECT_FALSE(found->pinned);
        // For serial entries the expected device name is Serial plus the number in the tty name,
        // e.g. ttyS99 gives Serial99; other kinds use their device path.
        if (c.tty.name.starts_with("ttyS"))
            EXPECT_EQ(found->deviceName, "Serial" + c.tty.name.substr(4));
        else
            EXPECT_EQ(found->deviceName, path);
    }
    // Discovered ports are expected in ascending COM number order.
    EXPECT_EQ(PortNames(ports), (NameList{"COM1", "COM3", "COM100", "COM101", "COM140", "COM141", "COM180",
                                          "COM181", "COM190"}));
}

TEST_F(LinuxSerialPortSourceTest, PinnedPortsComeFirstInSectionOrder)
{
    AddTty({"ttyUSB0"});
    AddTty({"ttyS1", true, "4"});
    AddTty({"ttyS0", true, "4"});
    // ComPattern under [KIV] is set, yet all three discovered ports still appear, so the source is
    // expected not to filter by it. Pins follow section order (COM9 before COM3) and precede
    // discovered ports, and COM3's spaced, quoted value is expected to be trimmed and unquoted.
    WriteIni("[KIV]\nComPattern=ttyUSB\n[Devices]\nCOM9=" + pty1.Slave() + "\nCOM3 = \"" + pty2.Slave() + "\"\n");

    const std::vector<Candidate> ports = Enumerate();
    EXPECT_EQ(PortNames(ports), (NameList{"COM9", "COM3", "COM1", "COM2", "COM101"}));
    ASSERT_EQ(ports.size(), 5u);
    EXPECT_TRUE(ports[0].pinned);
    EXPECT_EQ(ports[0].deviceName, pty1.Slave());
    EXPECT_EQ(ports[0].devicePath, pty1.Slave());
    EXPECT_EQ(ports[1].devicePath, pty2.Slave());
    EXPECT_TRUE(ports[1].pinned);
    EXPECT_FALSE(ports[2].pinned);
}

TEST_F(LinuxSerialPortSourceTest, PinnedPortNeedsACharacterDevice)
{
    const fs::path link = temp.Path() / "by-id-adapter";
    fs::create_symlink(pty1.Slave(), link);
    const fs::path regular = temp.Path() / "plain-file";
    std::ofstream(regular) << "not a device\n";
    const fs::path dangling = temp.Path() / "dangling";
    fs::create_symlink(temp.Path() / "gone", dangling);
    // Only COM1, COM2 and COM8 point at character devices, /dev/null being one on Linux; the
    // regular file, missing path, folder, dangling link and empty value are expected to be
    // dropped.
    WriteIni("[Devices]\n"
             "COM1=" + pty2.Slave() + "\n"
             "COM2=" + link.string() + "\n"
             "COM3=" + regular.string() + "\n"
             "COM4=" + (temp.Path() / "missing").string() + "\n"
             "COM5=" + temp.Path().string() + "\n"
             "COM6=" + dangling.string() + "\n"
             "COM7=\n"
             "COM8=/dev/null\n");

    const std::vector<Candidate> ports = Enumerate();
    EXPECT_EQ(PortNames(ports), (NameList{"COM1", "COM2", "COM8"}));
    const Candidate* linked = Find(ports, "COM2");
    ASSERT_NE(linked, nullptr);
    EXPECT_EQ(linked->devicePath, link.string()) << "the link is kept, so it can follow re-plugging";
    EXPECT_EQ(linked->deviceName, link.string());
}

TEST_F(LinuxSerialPortSourceTest, PinnedNameShadowsDiscoveredPort)
{
    AddTty({"ttyS0", true, "4"});
    AddTty({"ttyS1", true, "4"});
    AddTty({"ttyS2", true, "4"});
    // The pinned COM1 takes the place of ttyS0's COM1, and the name match ignores case: com2 hides
    // ttyS1 but keeps its own spelling, leaving only COM3 from discovery.
    WriteIni("[Devices]\nCOM1=" + pty1.Slave() + "\ncom2=" + pty2.Slave() + "\n");

    const std::vector<Candidate> ports = Enumerate();
    EXPECT_EQ(PortNames(ports), (NameList{"COM1", "com2", "COM3"}));
    ASSERT_NE(Find(ports, "COM1"), nullptr);
    EXPECT_EQ(Find(ports, "COM1")->devicePath, pty1.Slave());
    EXPECT_TRUE(Find(ports, "COM1")->pinned);
}

TEST_F(LinuxSerialPortSourceTest, DeviceOfAPinnedPortIsNotListedAgain)
{
    // ttyUSB0's node is the pinned path itself (whatever number its
    // attribute gives), ttyACM0's node another link to a pinned node, and
    // ttyACM1 has no node but a pinned device's number.
    fs::create_symlink(pty1.Slave(), dev / "ttyUSB0");
    fs::create_symlink(pty2.Slave(), dev / "ttyACM0");
    AddTty({"ttyUSB0", true, std::nullopt, "4095:4095"});
    AddTty({"ttyACM0"});
    AddTty({"ttyACM1", true, std::nullopt, pty2.DeviceNumberText()});
    AddTty({"ttyACM2"});
    WriteIni("[Devices]\nCOM7=" + DevPath("ttyUSB0") + "\nCOM8=" + pty2.Slave() + "\n");

    // Only ttyACM2 survives discovery, giving 141+2 = COM143.
    EXPECT_EQ(PortNames(Enumerate()), (NameList{"COM7", "COM8", "COM143"}));
}

TEST_F(LinuxSerialPortSourceTest, TwoPinsOnOneDeviceListTheFirstOnly)
{
    const fs::path link = temp.Path() / "alias";
    fs::create_symlink(pty1.Slave(), link);
    // COM4's alias and COM2 resolve to the same pty1 node, so only the first in section order is
    // kept, while COM3 on pty2 remains.
    WriteIni("[Devices]\nCOM4=" + link.string() + "\nCOM2=" + pty1.Slave() + "\nCOM3=" + pty2.Slave() + "\n");

    EXPECT_EQ(PortNames(Enumerate()), (NameList{"COM4", "COM3"}));
}

TEST_F(LinuxSerialPortSourceTest, EntriesThatVanishAndComeBackAreSeenAtEachEnumeration)
{
    const fs::path link = temp.Path() / "adapter";
    fs::create_symlink(pty1.Slave(), link);
    AddTty({"ttyUSB3"});
    WriteIni("[Devices]\nCOM5=" + link.string() + "\n");
    // ttyUSB3 gives 101+3 = COM104.
    EXPECT_EQ(PortNames(Enumerate()), (NameList{"COM5", "COM104"}));

    // Removing the link and the class entry empties the list, and recreating them brings both
    // back, so nothing is expected to be cached between calls.
    fs::remove(link);
    fs::remove_all(sysfs / "ttyUSB3");
    EXPECT_EQ(PortNames(Enumerate()), NameList{});

    fs::create_symlink(pty1.Slave(), link);
    AddTty({"ttyUSB3"});
    EXPECT_EQ(PortNames(Enumerate()), (NameList{"COM5", "COM104"}));

    WriteIni("[Devices]\nCOM6=" + pty2.Slave() + "\nCOM5=" + link.string() + "\n");
    EXPECT_EQ(PortNames(Enumerate()), (NameList{"COM6", "COM5", "COM104"})) << "the section is read every time";
}

TEST_F(LinuxSerialPortSourceTest, ClosedPseudoTerminalDropsItsPin)
{
    WriteIni("[Devices]\nCOM1=" + pty1.Slave() + "\nCOM2=" + pty2.Slave() + "\n");
    ASSERT_EQ(PortNames(Enumerate()), (NameList{"COM1", "COM2"}));

    pty1.Close();
    // The slave node may not vanish the moment the master closes, so the test polls every 10 ms
    // for up to ten seconds instead of expecting the change on the next call.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    NameList names = PortNames(Enumerate());
    while (names != NameList{"COM2"} && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        names = PortNames(Enumerate());
    }
    EXPECT_EQ(names, NameList{"COM2"});
}

TEST_F(LinuxSerialPortSourceTest, MissingTreeAndSettingsGiveNoPorts)
{
    LinuxSerialPortSource nowhere((temp.Path() / "none.ini").string(), (temp.Path() / "no-sysfs").string(),
                                  (temp.Path() / "no-dev").string());
    // Missing ini, sysfs and device folders are expected to give an empty list rather than fail.
    EXPECT_TRUE(nowhere.Enumerate().empty());
}

TEST_F(LinuxSerialPortSourceTest, ComPortListFiltersTheDeviceNames)
{
    AddTty({"ttyS0", true, "4"});
    AddTty({"ttyUSB0"});
    AddTty({"ttyACM0"});
    AddTty({"ttyAMA0"});
    WriteIni("[Devices]\nCOM12=" + pty1.Slave() + "\n");

    // With the pattern ttyUSB|ttyACM, the pinned COM12 and ttyS0's COM1 are still expected, while
    // ttyAMA0's COM181 is not.
    mComPortList list("ttyUSB|ttyACM",
                      std::make_unique<LinuxSerialPortSource>(ini.string(), sysfs.string(), dev.string()));
    EXPECT_TRUE(list.Refresh());
    NameList names;
    for (int i = 0; i < list.Count(); ++i)
        names.push_back(list.NameAt(i));
    EXPECT_EQ(names, (NameList{"COM12", "COM1", "COM101", "COM141"}));
    EXPECT_EQ(list.DevicePathOf("COM12"), pty1.Slave());
    EXPECT_EQ(list.DevicePathOf("COM101"), DevPath("ttyUSB0"));
    // Refresh is expected to report true only when the list changed: false on an unchanged second
    // call, true after COM12 is moved to pty2.
    EXPECT_FALSE(list.Refresh());

    WriteIni("[Devices]\nCOM12=" + pty2.Slave() + "\n");
    EXPECT_TRUE(list.Refresh()) << "a pin moved to another device";
    EXPECT_EQ(list.DevicePathOf("COM12"), pty2.Slave());
}

TEST_F(LinuxSerialPortSourceTest, ConvenienceConstructorUsesTheMachinesTreeAndThePins)
{
    WriteIni("[Devices]\nCOM42=" + pty1.Slave() + "\n");
    // With an empty pattern and only an ini path, the list reads the machine's own tree, so the
    // test checks only the first entry, the pinned COM42.
    mComPortList list("", ini.string());
    list.Refresh();
    EXPECT_EQ(list.NameAt(0), "COM42");
    EXPECT_EQ(list.DevicePathOf("COM42"), pty1.Slave());
}

} // namespace
