#pragma once

#include "InstanceLock.h"
#include "StopEvent.h"
#include "mKIVLinkMgr.h"
#include "mKIVPingMgr.h"
#include "mKIVPortMgr.h"
#include "mKIVUDPMgr.h"

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>

#include <memory>
#include <string>

// The run routine of the service and the loop that drives it.
//
// One io_context, run by the thread that calls RunService, carries the
// one-second timer and every socket notification of the service. Each
// expiry of the timer is a timer message and is followed by one tick of the
// port manager. The loop ends when the stop event is set (by "-stop",
// "-uninstall", SIGTERM or SIGINT) or when a quit is posted.
class mServiceHost {
public:
    enum class Result {
        Stopped,         // the loop ran and ended on a stop request
        AlreadyRunning,  // another instance holds the service name
        CannotStart,     // the stop event could not be created
    };

    mServiceHost(std::string serviceName, std::string iniPath);
    mServiceHost(const mServiceHost&) = delete;
    mServiceHost& operator=(const mServiceHost&) = delete;

    // Claims the single instance, creates the service's objects, runs the
    // loop until a stop request, then tears everything down in reverse order.
    Result RunService();

    // Ends the loop once the running handler returns (the quit message).
    void PostQuit();

    asio::io_context& Loop() { return loop_; }
    const std::string& IniPath() const { return iniPath_; }

    // Called for every timer message of the loop's thread: the one-second
    // timer and any other periodic timer that counts as one.
    void OnTimerMessage();

    // Number of timer messages handled so far.
    unsigned long TimerMessages() const { return timerMessages_; }

    mKIVPortMgr* PortMgr() { return portMgr_.get(); }

private:
    void ArmTimer();
    void TearDown();
    void WatchSignals();

    std::string serviceName_;
    std::string iniPath_;
    asio::io_context loop_;
    asio::steady_timer timer_;
    asio::signal_set signals_;
    InstanceLock instance_;
    StopEvent stopEvent_;
    unsigned long timerMessages_ = 0;

    // The service's long-lived objects, created in this order by RunService
    // and deleted in the reverse order.
    std::unique_ptr<mKIVPortMgr> portMgr_;
    std::unique_ptr<mKIVLinkMgr> linkMgr_;
    std::unique_ptr<mKIVPingMgr> pingMgr_;
    std::unique_ptr<mKIVUDPMgr> udpMgr_;
};
