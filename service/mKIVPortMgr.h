#pragma once

#include "mComPortList.h"
#include "mKIVPort.h"
#include "mKIVPortRecord.h"
#include "mSerialSettings.h"
#include "mStreamSettings.h"

#include <asio/io_context.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

// Owns every serial port of the service. Each tick it brings its table in
// line with the machine's ports: a port that appears is added and set up
// from KIV.ini, a port that goes is removed with its worker. Configure
// requests are stored in KIV.ini and applied; status requests read each
// port's record with its live counters and connection state.
//
// Every operation runs on the service thread; workers run on their own.
class mKIVPortMgr {
public:
    // The port list comes from the machine's devices and KIV.ini [Devices].
    mKIVPortMgr(asio::io_context& loop, std::string iniPath);
    // The same with a port list of the caller's.
    mKIVPortMgr(asio::io_context& loop, std::string iniPath, std::unique_ptr<mComPortList> comPorts);
    ~mKIVPortMgr();
    mKIVPortMgr(const mKIVPortMgr&) = delete;
    mKIVPortMgr& operator=(const mKIVPortMgr&) = delete;

    void Tick();

    // Applies a port's configuration. loading is true when the settings come
    // from KIV.ini as the port is added; otherwise the request is first
    // stored in KIV.ini. A name that is not in the table changes nothing.
    void ConfigurePort(const std::string& name, bool enable, const mSerialSettings& serial,
                       const mStreamSettings& stream, bool loading);

    int PortCount() const;

    // The record of port index with its live values (counters, connection
    // state, the serial settings in force); false for an index out of range.
    bool FillStatus(int index, mKIVPortRecord& out) const;

    // The serial object and the stored record of the port with that exact
    // name; false when there is none.
    bool FindPort(const std::string& name, mSerial*& serial, mKIVPortRecord& record) const;

    // Where a port without its own destination settings sends its data.
    static mStreamSettings DefaultDestination();

    // The TCP port on which a port's worker listens: listenBase + n for a
    // name "COMn", when both are non-zero; else 0.
    static int ListenPortFor(const std::string& name, int listenBase);

private:
    void AddPort(const std::string& name, const std::string& devicePath);
    void RemovePort(std::size_t index);
    void StartWorker(mKIVPort& port, const std::string& name);

    asio::io_context& loop_;
    std::unique_ptr<mComPortList> comPorts;
    std::string iniPath;
    int listenBase = 3010;
    std::map<std::string, mKIVPort*> portsByName;
    std::vector<std::unique_ptr<mKIVPort>> ports;
    std::uint32_t nextWorkerId_ = 0;
};
