#include "mKIVPingMgr.h"

#include "UdpDatagram.h"
#include "mIniFile.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

constexpr double kLongestPeriod = 60.0; // seconds

// The timer's interval: the period in whole milliseconds, cut, not rounded.
std::chrono::milliseconds IntervalOf(double period)
{
    const auto ms = std::chrono::milliseconds(static_cast<long long>(period * 1000.0));
    return std::max(ms, mKIVPingMgr::kMinimumInterval);
}

} // namespace

mKIVPingMgr::mKIVPingMgr(asio::io_context& loop, const std::string& iniPath, int linkPort,
                         std::function<void()> onTimerMessage)
    : AsyncDatagramSocket(loop), linkPort_(linkPort), onTimerMessage_(std::move(onTimerMessage)), timer_(loop),
      resolver_(loop)
{
    const mIniFile ini(iniPath);
    ini.GetString("Ping", "HOST", host_);
    ini.GetInt("Ping", "PORT", port_);
    double period = 0.0;
    ini.GetReal("Ping", "PERIOD", period);

    std::error_code ec;
    hostAddress_ = asio::ip::make_address_v4(host_, ec);
    hostIsAddress_ = !ec;

    // The socket is made whatever the settings, so that SendPing works.
    Create(0, false, ec);

    if (!(period > 0.0 && period <= kLongestPeriod))
        return; // the heartbeat is off
    if (host_.empty()) {
        std::fprintf(stderr, "KIV: [Ping] PERIOD is set but HOST is empty: no heartbeat is sent\n");
        return;
    }
    interval_ = IntervalOf(period);
    running_ = true;
    // The first heartbeat leaves one period from now.
    timer_.expires_after(interval_);
    ArmTimer();
}

mKIVPingMgr::~mKIVPingMgr()
{
    timer_.cancel();
    resolver_.cancel();
}

void mKIVPingMgr::SendPing()
{
    if (host_.empty() || port_ <= 0 || port_ > 0xFFFF)
        return;
    const auto port = static_cast<std::uint16_t>(port_);
    if (hostIsAddress_) {
        Send(asio::ip::udp::endpoint(hostAddress_, port));
        return;
    }
    if (resolving_)
        return; // the last lookup still hangs: this heartbeat is lost
    resolving_ = true;
    resolver_.async_resolve(asio::ip::udp::v4(), host_, std::to_string(port), asio::ip::udp::resolver::numeric_service,
                            [this, token = LifeToken()](const std::error_code& ec,
                                                        const asio::ip::udp::resolver::results_type& results) {
                                if (token.expired())
                                    return;
                                resolving_ = false;
                                if (!ec && !results.empty())
                                    Send(results.begin()->endpoint());
                            });
}

bool mKIVPingMgr::IsRunning() const
{
    return running_;
}

void mKIVPingMgr::Send(const asio::ip::udp::endpoint& peer)
{
    const std::vector<std::uint8_t> heartbeat = UdpDatagram::BuildHeartbeat(linkPort_);
    std::error_code ignored;
    SendTo(heartbeat.data(), heartbeat.size(), peer, ignored);
}

void mKIVPingMgr::ArmTimer()
{
    timer_.async_wait([this, token = LifeToken()](const std::error_code& ec) {
        if (ec || token.expired())
            return;
        // Periodic without drift; after a long stall start afresh rather
        // than deliver a burst of late expiries.
        const auto now = asio::steady_timer::clock_type::now();
        auto next = timer_.expiry() + interval_;
        if (next <= now)
            next = now + interval_;
        timer_.expires_at(next);
        ArmTimer();
        SendPing();
        // The caller's timer-message work may tick the whole port table; it
        // comes last, after this object is done with itself.
        if (onTimerMessage_)
            onTimerMessage_();
    });
}
