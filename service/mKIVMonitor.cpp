/*
 * Serves one administration connection. OnReceive reads what arrived and hands it to HandleMessage
 * as one message, which acts on the kind AdminMessage::Judge gives it. Every outgoing message goes
 * through SendOwned, which either makes it the pending buffer and flushes it or appends it behind
 * bytes still waiting. Flush writes from pendingAt_ on until the socket takes no more, and OnSend
 * resumes it. Finish is the single way out: it marks the monitor finished, drops waiting bytes and
 * hands the monitor to the link manager, after which nothing more is sent.
 */
#include "mKIVMonitor.h"

#include "AdminMessage.h"
#include "RunUpgrade.h"
#include "mKIVLinkMgr.h"
#include "mKIVPortMgr.h"

#include <asio/error.hpp>

mKIVMonitor::mKIVMonitor(asio::io_context& loop, mKIVLinkMgr& linkMgr, mKIVPortMgr& portMgr)
    : AsyncSocket(loop), linkMgr_(linkMgr), portMgr_(portMgr), header_(mKIVStatusHeader::OfThisProgram())
{
}

mKIVMonitor::~mKIVMonitor() = default;

void mKIVMonitor::HandleMessage(const std::uint8_t* bytes, std::size_t n)
{
    if (bytes == nullptr || n == 0)
        return;
    const AdminMessage::Request request = AdminMessage::Judge({bytes, n});
    switch (request.kind) {
    case AdminMessage::Kind::StatusRequest:
        SendStatus();
        break;
    case AdminMessage::Kind::ConfigurePort: {
        const mKIVPortRecord& r = request.record;
        // Passing false for loading makes the port manager write the change to the settings file
        // as well.
        portMgr_.ConfigurePort(r.name(), r.enabled() != 0, r.serial(), r.stream(), false);
        break;
    }
    case AdminMessage::Kind::Upgrade:
        // On success RunUpgrade broadcasts the acknowledgement and posts the quit; on failure this
        // client gets nothing back.
        RunUpgrade(request.cipherText.data(), request.cipherText.size(), linkMgr_);
        break;
    case AdminMessage::Kind::StopService:
        linkMgr_.PostQuit();
        break;
    case AdminMessage::Kind::Ignored:
        break;
    }
}

void mKIVMonitor::SendStatus()
{
    // One buffer for the whole reply, filled in place.
    const int k = portMgr_.PortCount();
    // Records follow the header at fixed offsets: record i starts at kStatusRecordsAt + i *
    // kWireSize, so with k = 2 the second record starts one record size after the first.
    std::vector<std::uint8_t> reply(AdminMessage::StatusReplySize(static_cast<std::size_t>(k)));
    const std::span<std::uint8_t> bytes(reply);
    bytes[0] = AdminMessage::kStatusReply;
    header_.Store(bytes.subspan<AdminMessage::kStatusHeaderAt, mKIVStatusHeader::kWireSize>());
    for (int i = 0; i < k; ++i) {
        mKIVPortRecord record;
        portMgr_.FillStatus(i, record);
        record.Store(bytes.subspan(AdminMessage::kStatusRecordsAt + static_cast<std::size_t>(i) * mKIVPortRecord::kWireSize)
                         .first<mKIVPortRecord::kWireSize>());
    }
    SendOwned(std::move(reply));
}

void mKIVMonitor::SendMessage(const std::uint8_t* bytes, std::size_t n)
{
    if (bytes == nullptr || n == 0)
        return;
    SendOwned(std::vector<std::uint8_t>(bytes, bytes + n));
}

void mKIVMonitor::SendOwned(std::vector<std::uint8_t>&& message)
{
    // Messages after Finish, or before the socket is open, are dropped without a word.
    if (finished_ || !IsOpen() || message.empty())
        return;
    // With nothing waiting, the message itself becomes the buffer, without a copy, and is flushed
    // at once.
    if (PendingBytes() == 0) {
        pending_ = std::move(message);
        pendingAt_ = 0;
    } else {
        // The limit counts only unsent bytes plus the new ones: with kMaxPending = 4194304,
        // 4194000 waiting plus 400 new exceeds it.
        if (PendingBytes() + message.size() > kMaxPending) {
            // The client does not read its replies; holding more for it
            // would let one connection eat the service's memory.
            Abort();
            Finish();
            return;
        }
        // The already sent prefix is dropped before appending, so the buffer holds only unsent
        // bytes.
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pendingAt_));
        pendingAt_ = 0;
        pending_.insert(pending_.end(), message.begin(), message.end());
        return; // OnSend follows when the socket can take more
    }
    Flush();
}

void mKIVMonitor::Flush()
{
    while (PendingBytes() > 0) {
        std::error_code ec;
        const std::size_t left = PendingBytes();
        // Send may take only part; pendingAt_ advances by what it took, and the rest waits for
        // OnSend.
        const std::size_t took = Send(pending_.data() + pendingAt_, left, ec);
        if (ec == asio::error::would_block)
            return; // OnSend follows
        if (ec) {
            Finish();
            return;
        }
        pendingAt_ += took;
        if (took < left)
            return; // OnSend follows
    }
    // Everything went out, so the buffer is emptied and the offset reset for the next message.
    pending_.clear();
    pendingAt_ = 0;
}

void mKIVMonitor::OnReceive(const std::error_code& ec)
{
    if (ec)
        return;
    std::uint8_t buffer[kReceiveSize];
    std::error_code error;
    // Zero bytes without would_block means the peer closed or the read failed.
    const std::size_t n = Receive(buffer, sizeof buffer, error);
    if (n > 0)
        HandleMessage(buffer, n);
    else if (error != asio::error::would_block)
        Finish(); // the client has closed its side, or the connection failed
}

void mKIVMonitor::OnSend(const std::error_code& ec)
{
    if (ec)
        Finish();
    else
        Flush();
}

void mKIVMonitor::OnClose(const std::error_code&)
{
    Finish();
}

void mKIVMonitor::Finish()
{
    // Several paths can end the connection (OnClose, a failed send, the pending limit), so
    // RemoveMonitor is called only once.
    if (finished_)
        return;
    finished_ = true;
    pending_.clear();
    pendingAt_ = 0;
    // After this the object stays alive until the link manager's posted handler destroys it.
    linkMgr_.RemoveMonitor(this);
}
