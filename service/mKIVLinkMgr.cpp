#include "mKIVLinkMgr.h"

#include "mIniFile.h"
#include "mKIVMonitor.h"

#include <asio/error.hpp>
#include <asio/post.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>

namespace {

constexpr std::int32_t kDefaultPort = 3002;
constexpr int kBacklog = 5;
// How long accepting rests when the process has no descriptors or memory
// for a new connection: waiting on a backlog it cannot empty would spin.
constexpr std::chrono::seconds kAcceptRest{1};

bool IsLackOfResources(const std::error_code& ec)
{
    if (ec.category() != asio::error::get_system_category())
        return false;
    const int e = ec.value();
    return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM;
}

} // namespace

mKIVLinkMgr::mKIVLinkMgr(asio::io_context& loop, mKIVPortMgr& portMgr, const std::string& iniPath,
                         std::function<void()> postQuit)
    : AsyncListener(loop), loop_(loop), portMgr_(portMgr), iniPath_(iniPath), postQuit_(std::move(postQuit)),
      resumeTimer_(loop), life_(std::make_shared<mKIVLinkMgr*>(this))
{
    std::int32_t port = kDefaultPort;
    mIniFile(iniPath_).GetInt("Link", "PORT", port);
    port_ = port;
    if (port < 0 || port > 0xFFFF) {
        std::fprintf(stderr, "KIV: cannot listen on administration port %d: not a TCP port number\n", port);
        return;
    }
    std::error_code ec;
    if (!Listen(static_cast<std::uint16_t>(port), kBacklog, ec)) {
        std::fprintf(stderr, "KIV: cannot listen on administration port %d: %s\n", port, ec.message().c_str());
        return;
    }
    if (port == 0) {
        const auto local = GetLocalEndpoint(ec);
        if (!ec)
            port_ = local.port();
    }
}

mKIVLinkMgr::~mKIVLinkMgr()
{
    *life_ = nullptr;
    Close();
    monitors_.clear();
    removed_.clear();
}

int mKIVLinkMgr::GetPort() const
{
    return port_;
}

void mKIVLinkMgr::OnAccept(const std::error_code& ec)
{
    if (ec) {
        // The wait itself failed; try again later rather than never.
        PauseAcceptForAWhile();
        return;
    }
    auto monitor = std::make_unique<mKIVMonitor>(loop_, *this, portMgr_);
    std::error_code error;
    if (Accept(*monitor, error)) {
        mKIVMonitor* key = monitor.get();
        monitors_.emplace(key, std::move(monitor));
        return;
    }
    // A connection that went away before it was taken is no trouble; the
    // listener waits on. Lack of descriptors would wake it again at once.
    if (IsLackOfResources(error))
        PauseAcceptForAWhile();
}

void mKIVLinkMgr::PauseAcceptForAWhile()
{
    PauseAccept();
    resumeTimer_.expires_after(kAcceptRest);
    resumeTimer_.async_wait([token = std::weak_ptr<mKIVLinkMgr*>(life_)](const std::error_code& ec) {
        const auto life = token.lock();
        if (ec || !life || *life == nullptr)
            return;
        (*life)->ResumeAccept();
    });
}

void mKIVLinkMgr::Broadcast(const std::uint8_t* bytes, std::size_t n, bool localOnly)
{
    // Sending may end a connection, which takes it out of the set.
    std::vector<mKIVMonitor*> targets;
    targets.reserve(monitors_.size());
    for (const auto& entry : monitors_)
        targets.push_back(entry.first);
    for (mKIVMonitor* monitor : targets) {
        if (!monitors_.contains(monitor))
            continue;
        if (localOnly) {
            std::error_code localError;
            std::error_code peerError;
            const auto local = monitor->GetLocalEndpoint(localError);
            const auto peer = monitor->GetPeerEndpoint(peerError);
            // Equal addresses have equal dotted-decimal texts and back.
            if (localError || peerError || local.address() != peer.address())
                continue;
        }
        monitor->SendMessage(bytes, n);
    }
}

void mKIVLinkMgr::RemoveMonitor(mKIVMonitor* monitor)
{
    const auto found = monitors_.find(monitor);
    if (found == monitors_.end())
        return;
    // Closed now, so no notification reaches it any more; destroyed once the
    // handler that called us (possibly its own) has returned.
    found->second->Close();
    removed_.push_back(std::move(found->second));
    monitors_.erase(found);
    if (removed_.size() == 1)
        asio::post(loop_, [token = std::weak_ptr<mKIVLinkMgr*>(life_)] {
            const auto life = token.lock();
            if (life && *life != nullptr)
                (*life)->DestroyRemoved();
        });
}

void mKIVLinkMgr::DestroyRemoved()
{
    removed_.clear();
}

std::size_t mKIVLinkMgr::MonitorCount() const
{
    return monitors_.size();
}

void mKIVLinkMgr::PostQuit()
{
    if (postQuit_)
        postQuit_();
}

const std::string& mKIVLinkMgr::IniPath() const
{
    return iniPath_;
}
