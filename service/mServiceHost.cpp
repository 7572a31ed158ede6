#include "mServiceHost.h"

#include "SystemdService.h"

#include <asio/post.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>

namespace {

constexpr std::chrono::milliseconds kTimerPeriod{1000};

} // namespace

mServiceHost::mServiceHost(std::string serviceName, std::string iniPath)
    : serviceName_(std::move(serviceName)), iniPath_(std::move(iniPath)), timer_(loop_), signals_(loop_)
{
}

mServiceHost::Result mServiceHost::RunService()
{
    if (instance_.Claim(serviceName_))
        return Result::AlreadyRunning;

    portMgr_ = std::make_unique<mKIVPortMgr>(loop_, iniPath_);
    linkMgr_ = std::make_unique<mKIVLinkMgr>(loop_, *portMgr_, iniPath_, [this] { PostQuit(); });
    pingMgr_ = std::make_unique<mKIVPingMgr>(loop_, iniPath_, linkMgr_->GetPort(), [this] { OnTimerMessage(); });
    udpMgr_ = std::make_unique<mKIVUDPMgr>(loop_, *portMgr_, *linkMgr_, iniPath_);

    if (auto ec = stopEvent_.Create(serviceName_)) {
        std::fprintf(stderr, "KIV: cannot create the stop event of service \"%s\": %s\n", serviceName_.c_str(),
                     ec.message().c_str());
        TearDown();
        return Result::CannotStart;
    }
    WatchSignals();
    SystemdService::NotifyReady();

    timer_.expires_after(kTimerPeriod);
    ArmTimer();

    // The stop event is tested before every wait; the timer wakes the loop
    // at least once a second, so a request ends it within about a second.
    while (!stopEvent_.IsSet()) {
        if (loop_.run_one() == 0)
            break; // a quit was posted
    }

    SystemdService::NotifyStopping();
    signals_.cancel();
    timer_.cancel();
    TearDown();
    return Result::Stopped;
}

void mServiceHost::PostQuit()
{
    asio::post(loop_, [this] { loop_.stop(); });
}

void mServiceHost::OnTimerMessage()
{
    ++timerMessages_;
    if (portMgr_)
        portMgr_->Tick();
}

void mServiceHost::TearDown()
{
    // In the reverse order of creation; the port manager stops every
    // worker and closes every serial port.
    udpMgr_.reset();
    pingMgr_.reset();
    linkMgr_.reset();
    portMgr_.reset();
    // Handlers still queued (late socket notifications of closed
    // connections) run now, while what they refer to still exists.
    loop_.restart();
    loop_.poll();
}

void mServiceHost::ArmTimer()
{
    timer_.async_wait([this](const std::error_code& ec) {
        if (ec)
            return;
        // Periodic without drift; after a long stall start afresh rather
        // than deliver a burst of late expiries.
        const auto now = asio::steady_timer::clock_type::now();
        auto next = timer_.expiry() + kTimerPeriod;
        if (next <= now)
            next = now + kTimerPeriod;
        timer_.expires_at(next);
        ArmTimer();
        OnTimerMessage();
    });
}

void mServiceHost::WatchSignals()
{
    signals_.add(SIGTERM);
    signals_.add(SIGINT);
    signals_.async_wait([this](const std::error_code& ec, int) {
        if (ec)
            return;
        // The same request as "-stop" from another command line.
        stopEvent_.Set();
    });
}
