#include "mRSSocket.h"

#include "mAesStream.h"
#include "mRemoteStream.h"
#include "mSerial.h"

#include <asio/error.hpp>

#include <algorithm>
#include <utility>

mRSSocket::mRSSocket(asio::io_context& loop, mRemoteStream* owner, mSerial* serial, std::int32_t rxLen,
                     double delay)
    : AsyncSocket(loop), owner_(owner), serial_(serial),
      rxLen_(static_cast<std::size_t>(std::max<std::int32_t>(rxLen, 1))), delay_(delay),
      receiveBuffer_(rxLen_), stall_(loop)
{
}

mRSSocket::~mRSSocket() = default;

void mRSSocket::SetDecryptor(mAesStream* decryptor)
{
    decryptor_ = decryptor;
}

void mRSSocket::QueueSend(std::vector<std::uint8_t> bytes)
{
    if (bytes.empty() || !IsOpen())
        return;
    if (queue_.empty())
        progress_ = Clock::now(); // the stall clock starts when data begins to wait
    unsent_ += bytes.size();
    queue_.push_back(std::move(bytes));
    Flush();
}

void mRSSocket::OnConnect(const std::error_code& ec)
{
    owner_->OnConnected(ec);
}

void mRSSocket::OnReceive(const std::error_code& ec)
{
    if (ec)
        return;
    std::error_code received;
    const std::size_t n = Receive(receiveBuffer_.data(), receiveBuffer_.size(), received);
    if (n > 0) {
        if (decryptor_ != nullptr)
            decryptor_->Process(receiveBuffer_.data(), n, receiveBuffer_.data());
        serial_->WritePaced(receiveBuffer_.data(), n, kSerialWriteTimeout, delay_);
        return;
    }
    if (received == asio::error::would_block)
        return;
    Fail(); // the peer has closed, or the connection failed
}

void mRSSocket::OnSend(const std::error_code& ec)
{
    if (ec) {
        Fail();
        return;
    }
    Flush();
}

void mRSSocket::OnClose(const std::error_code&)
{
    Fail();
}

void mRSSocket::Flush()
{
    std::size_t took = 0;
    std::error_code ec;
    while (!queue_.empty()) {
        std::vector<std::uint8_t>& front = queue_.front();
        const std::size_t n = Send(front.data() + frontSent_, front.size() - frontSent_, ec);
        took += n;
        frontSent_ += n;
        if (frontSent_ == front.size()) {
            queue_.pop_front();
            frontSent_ = 0;
        }
        if (ec)
            break;
    }
    if (took > 0) {
        unsent_ -= took;
        progress_ = Clock::now();
    }
    if (ec && ec != asio::error::would_block) {
        Fail();
        return;
    }
    if (took > 0)
        owner_->OnDataSent(took); // takes the stream's lock only; never ends the connection
    if (!queue_.empty())
        WatchStall(); // the rest goes out from OnSend
}

void mRSSocket::WatchStall()
{
    if (watching_)
        return;
    watching_ = true;
    stall_.expires_at(progress_ + kStallLimit);
    stall_.async_wait([this, token = LifeToken()](const std::error_code& ec) {
        if (token.expired())
            return;
        watching_ = false;
        if (ec == asio::error::operation_aborted || !IsOpen() || queue_.empty())
            return;
        if (Clock::now() - progress_ >= kStallLimit) {
            // The destination has taken nothing for the whole limit: drop
            // the connection with what it holds, rather than leave the
            // system trying to deliver it.
            Abort();
            Fail();
        }
        else
            WatchStall(); // data moved meanwhile: measure again from then
    });
}

void mRSSocket::Fail()
{
    Close();
    queue_.clear();
    frontSent_ = 0;
    unsent_ = 0;
    owner_->OnSocketClosed(); // may replace this socket: touch nothing after it
}
