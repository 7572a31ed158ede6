/*
 * Keeps the table of serial ports the service serves, in two views: ports, in list order, owns
 * each mKIVPort, and portsByName points into the same entries by full port name. Tick brings the
 * table in line with mComPortList: it drops entries whose name left the list or whose device path
 * changed, then adds each listed name not yet known. AddPort sets a new entry up from the settings
 * file with loading set, so nothing is written back. An administration request goes through
 * ConfigurePort with loading false, which first writes changed settings to the file and then
 * applies them to the serial object and its worker.
 */
#include "mKIVPortMgr.h"

#include "DecimalText.h"
#include "ProfileFile.h"
#include "mIniFile.h"

namespace {

// The port manager's default destination differs from the record default
// only in its host.
constexpr const char* kDefaultHost = "localhost";

// An empty pattern makes Matches admit nothing, leaving only pinned ports and names with "Serial"
// or "COM".
std::string ReadComPattern(const std::string& iniPath)
{
    std::string pattern;
    mIniFile(iniPath).GetString("KIV", "ComPattern", pattern);
    return pattern;
}

} // namespace

mKIVPortMgr::mKIVPortMgr(asio::io_context& loop, std::string iniPath)
    : mKIVPortMgr(loop, iniPath, std::make_unique<mComPortList>(ReadComPattern(iniPath), iniPath))
{
}

mKIVPortMgr::mKIVPortMgr(asio::io_context& loop, std::string path, std::unique_ptr<mComPortList> list)
    : loop_(loop), comPorts(std::move(list)), iniPath(std::move(path))
{
    std::int32_t base = listenBase;
    mIniFile(iniPath).GetInt("Listen", "ListenBase", base);
    // A listenBase of 0 gives every worker listen port 0 (see ListenPortFor).
    listenBase = base;
}

mKIVPortMgr::~mKIVPortMgr()
{
    for (auto& port : ports) {
        // The worker goes first, as it was given the raw serial pointer in StartWorker.
        port->worker.reset(); // stops and joins the worker, closes the port
        port->serial.reset();
    }
    ports.clear();
    portsByName.clear();
    comPorts.reset();
}

mStreamSettings mKIVPortMgr::DefaultDestination()
{
    // Every field comes from the record defaults except the host.
    const mStreamSettings d;
    return mStreamSettings(kDefaultHost, d.port(), d.rxLen(), d.timeout(), d.idText(), d.connect(), d.delay(),
                           d.keepAlive(), d.encrypted(), d.autoConnect());
}

int mKIVPortMgr::ListenPortFor(const std::string& name, int listenBase)
{
    // Example: "COM3" with base 4000 gives 4003; a name not starting with "COM" leaves n at 0 and
    // gives 0; "COM600" with base 65000 gives 65600, which is out of range, so 0.
    int n = 0;
    if (name.rfind("COM", 0) == 0)
        n = ReadDecimalInt(std::string_view(name).substr(3));
    if (listenBase == 0 || n == 0)
        return 0;
    const long port = static_cast<long>(listenBase) + n;
    return port > 0 && port <= 65535 ? static_cast<int>(port) : 0;
}

void mKIVPortMgr::Tick()
{
    comPorts->Refresh();

    // A port that left the list goes; so does one whose pinned device path
    // changed, to come back at once on its new device.
    for (std::size_t i = ports.size(); i-- > 0;) {
        const mSerial& serial = *ports[i]->serial;
        const int at = comPorts->IndexOf(serial.GetPortName());
        // A changed device path for the same name removes the entry here, and the loop below adds
        // it again on the new path.
        if (at < 0 || comPorts->DevicePathAt(at) != serial.GetDevicePath())
            RemovePort(i);
    }

    // Count is asked again on each pass, each time under the list's own lock.
    for (int j = 0; j < comPorts->Count(); ++j) {
        const std::string name = comPorts->NameAt(j);
        if (!portsByName.contains(name))
            AddPort(name, comPorts->DevicePathAt(j));
    }
}

void mKIVPortMgr::RemovePort(std::size_t index)
{
    // The entry is moved out before it is erased; the name key is taken from the serial object,
    // which holds the whole name, not the record's cut one.
    std::unique_ptr<mKIVPort> port = std::move(ports[index]);
    ports.erase(ports.begin() + static_cast<std::ptrdiff_t>(index));
    portsByName.erase(port->serial->GetPortName());
    port->worker.reset();
    port->serial.reset();
}

void mKIVPortMgr::AddPort(const std::string& name, const std::string& devicePath)
{
    auto port = std::make_unique<mKIVPort>();
    port->record.SetName(name);
    port->serial = std::make_unique<mSerial>(name, devicePath, 9600, 8, 'N', 1, 0, 0, 0, 0);
    // The raw pointer stays valid after the move into ports, since the unique_ptr keeps the same
    // object.
    portsByName[name] = port.get();
    ports.push_back(std::move(port));

    // The texts are read whole: a long destination text must not be cut
    // inside an escape of its ID text.
    const mIniFile ini(iniPath);
    mStreamSettings destination = DefaultDestination();
    std::string text;
    // Without a [Remote Stream] Default entry, the destination is DefaultDestination, with host
    // localhost.
    if (ini.GetWholeString("Remote Stream", "Default", text))
        destination = mStreamSettings::Parse(text);

    std::string serialText;
    // A port with a [Serial Port] entry starts enabled, and its own [Remote Stream] entry replaces
    // the default destination; without one it starts disabled with default settings.
    if (ini.GetWholeString("Serial Port", name, serialText)) {
        const mSerialSettings serial = mSerialSettings::Parse(serialText);
        mStreamSettings stream = destination;
        if (ini.GetWholeString("Remote Stream", name, text))
            stream = mStreamSettings::Parse(text);
        ConfigurePort(name, true, serial, stream, true);
    } else {
        ConfigurePort(name, false, mSerialSettings(), mStreamSettings(), true);
    }
}

void mKIVPortMgr::ConfigurePort(const std::string& name, bool enable, const mSerialSettings& S,
                                const mStreamSettings& R, bool loading)
{
    const auto found = portsByName.find(name);
    if (found == portsByName.end())
        return;
    mKIVPort& port = *found->second;
    mKIVPortRecord& stored = port.record;

    if (!loading) {
        // Failures to write are not fatal: the request is applied all the same.
        ProfileFile ini(iniPath);
        // The serial text is written when the port is newly enabled or its settings differ, and
        // deleted when disabling; re-sending the same settings to an enabled port writes nothing.
        if (!stored.enabled() || stored.serial().Differs(S) || !enable) {
            if (enable)
                ini.WriteString("Serial Port", name, S.Format());
            else
                ini.DeleteKey("Serial Port", name);
        }
        // The stream text is written only when enabling; disabling leaves any stored stream entry
        // in place.
        if (stored.stream().Differs(R) && enable)
            ini.WriteString("Remote Stream", name, R.Format());
    }

    if (enable) {
        // The third test compares with the serial object's live settings, so the port is
        // configured again when the device no longer matches.
        if (!stored.enabled() || stored.serial().Differs(S) || port.serial->GetSettings().Differs(S)) {
            stored.SetSerial(S);
            port.serial->Configure(S.baud(), S.dataBits(), S.parity(), S.stopBits(), S.rts(), S.dtr(), S.ctsFlow(),
                                   S.dsrFlow());
        }
        // A new destination drops the running worker; the test below then starts one with the new
        // settings.
        if (stored.stream().Differs(R)) {
            stored.SetStream(R);
            port.worker.reset();
            stored.SetWorker(0);
        }
        // This also starts a worker again for a port whose earlier start failed.
        if (!port.worker)
            StartWorker(port, name);
    } else {
        // Disabling drops only the worker; the serial object and its stored settings stay.
        port.worker.reset();
        stored.SetWorker(0);
    }
    stored.SetEnabled(enable ? 1 : 0);
}

void mKIVPortMgr::StartWorker(mKIVPort& port, const std::string& name)
{
    const mStreamSettings& R = port.record.stream();
    auto worker = std::make_unique<mRemoteStream>(loop_, port.serial.get(), R.host(), R.port(), R.rxLen(), R.timeout(),
                                                  R.idText(), R.connect(), R.delay(), R.keepAlive(), R.encrypted(),
                                                  R.autoConnect(), ListenPortFor(name, listenBase));
    // A worker whose thread cannot start is dropped: the port stays enabled
    // without one, and the next configure or re-plug tries again.
    if (!worker->Start())
        return;
    // Ids skip 0, which marks "no worker", also when the counter wraps around.
    if (++nextWorkerId_ == 0)
        ++nextWorkerId_;
    port.worker = std::move(worker);
    port.record.SetWorker(nextWorkerId_);
}

int mKIVPortMgr::PortCount() const
{
    return static_cast<int>(ports.size());
}

bool mKIVPortMgr::FillStatus(int index, mKIVPortRecord& out) const
{
    if (index < 0 || index >= PortCount())
        return false;
    const mKIVPort& port = *ports[static_cast<std::size_t>(index)];
    // A disabled port is reported as stored; an enabled one gets live status, worker state and the
    // serial object's current settings.
    out = port.record;
    if (port.record.enabled()) {
        out.SetSerialStatus(port.serial->GetStatus());
        out.SetState(port.worker ? port.worker->GetState() : 0);
        out.SetSerial(port.serial->GetSettings());
    }
    return true;
}

bool mKIVPortMgr::FindPort(const std::string& name, mSerial*& serial, mKIVPortRecord& record) const
{
    const auto found = portsByName.find(name);
    if (found == portsByName.end())
        return false;
    // The pointer stays valid only while the entry is in the table; RemovePort destroys the serial
    // object.
    serial = found->second->serial.get();
    record = found->second->record;
    return true;
}
