#include "mRemoteStream.h"

#include "FileVersion.h"
#include "mAesStream.h"
#include "mMD5.h"
#include "mRLSocket.h"
#include "mRSSocket.h"
#include "mSerial.h"

#include <asio/post.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <system_error>
#include <utility>

namespace {

// A pass that leaves the stream unconnected ends with this pause.
constexpr std::chrono::milliseconds kIdlePause(500);

constexpr std::uint8_t kEnq = 0x05;

// The serial port's polling period, in seconds.
constexpr double kReadPoll = 0.05;

// The greeting of an outgoing connection: idText with its first "%s"
// replaced by the version; a text that starts with ENQ carries its own
// length, less those two bytes, in its second byte.
std::string MakeGreeting(const std::string& idText, const std::string& version)
{
    std::string greeting = idText;
    const std::size_t at = greeting.find("%s");
    if (at != std::string::npos)
        greeting.replace(at, 2, version);
    if (greeting.size() >= 2 && static_cast<std::uint8_t>(greeting[0]) == kEnq)
        greeting[1] = static_cast<char>(static_cast<std::uint8_t>(greeting.size() - 2));
    return greeting;
}

// The key of an encrypted connection: the MD5 digest of the address text
// fed three times in a row.
std::array<std::uint8_t, mMD5::kDigestSize> StreamKey(const std::string& address)
{
    mMD5 digest;
    for (int i = 0; i < 3; ++i)
        digest.Update(address.data(), static_cast<std::int32_t>(address.size()));
    std::array<std::uint8_t, mMD5::kDigestSize> key{};
    digest.Final(key.data());
    return key;
}

// A dotted address is taken as it is; any other host is looked up by name.
bool Resolve(const std::string& host, std::int32_t port, asio::ip::tcp::endpoint& peer)
{
    if (host.empty() || port <= 0 || port > 65535)
        return false;
    const auto tcpPort = static_cast<std::uint16_t>(port);
    std::error_code ec;
    const asio::ip::address_v4 dotted = asio::ip::make_address_v4(host, ec);
    if (!ec) {
        peer = asio::ip::tcp::endpoint(dotted, tcpPort);
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return false;
    asio::ip::tcp::endpoint first;
    std::memcpy(first.data(), found->ai_addr, std::min<std::size_t>(found->ai_addrlen, sizeof(sockaddr_in)));
    ::freeaddrinfo(found);
    peer = asio::ip::tcp::endpoint(first.address(), tcpPort);
    return true;
}

} // namespace

mRemoteStream::mRemoteStream(asio::io_context& loop, mSerial* serial, std::string host, std::int32_t port,
                             std::int32_t rxLen, double timeout, std::string idText, double connect, double delay,
                             std::int32_t keepAlive, std::int32_t encrypted, std::int32_t autoConnect,
                             std::int32_t listenPort)
    : loop_(loop), serial_(serial), host_(std::move(host)), port_(port), rxLen_(std::max<std::int32_t>(rxLen, 1)),
      timeout_(timeout), idText_(std::move(idText)), connect_(connect), delay_(delay), keepAlive_(keepAlive),
      encrypted_(encrypted), autoConnect_(autoConnect), listenPort_(listenPort),
      life_(std::make_shared<char>(0)), token_(life_)
{
    Reset();
    if (listenPort_ > 0 && listenPort_ <= 65535) {
        listener_ = std::make_unique<mRLSocket>(loop_, this);
        std::error_code ignored; // a port in use leaves the stream without incoming connections
        listener_->Listen(static_cast<std::uint16_t>(listenPort_), kListenBacklog, ignored);
    }
}

mRemoteStream::~mRemoteStream()
{
    listener_.reset();
    Stop();
    if (worker_.joinable())
        worker_.join();
    // Closing ends a pending connect too: no socket stays behind, and the
    // late handler of its wait finds the socket gone.
    if (socket_) {
        socket_->Close();
        socket_.reset();
    }
    retired_.clear();
}

bool mRemoteStream::Start()
{
    if (worker_.joinable())
        return true;
    try {
        worker_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

int mRemoteStream::GetState() const
{
    return state_.load();
}

void mRemoteStream::Stop()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        running_ = false;
    }
    wake_.notify_all();
    // Makes a waiting read of the worker end. The worker opens the port only
    // under the lock after seeing running_, so it cannot reopen it now.
    serial_->Close();
}

// ---- worker thread --------------------------------------------------------

void mRemoteStream::Run()
{
    const std::string greeting = MakeGreeting(idText_, GetOwnVersionText());
    // Room for the whole greeting and at least one data byte, whatever rxLen.
    std::vector<std::uint8_t> buffer(std::max<std::size_t>(static_cast<std::size_t>(rxLen_), greeting.size() + 1));
    for (;;) {
        bool open = false;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (!running_)
                break;
            open = serial_->Open();
        }
        if (open) {
            const int state = state_.load();
            if (state == kIdle)
                IdlePass();
            else if (state == kConnected)
                ConnectedPass(greeting, buffer);
        }
        std::unique_lock<std::mutex> hold(lock_);
        if (!running_)
            break;
        // A port that cannot be opened is retried at the same pace, also
        // while a connection lasts. An unconnected pass pauses, but a
        // connection made meanwhile ends the pause: its data need not wait.
        if (!open)
            wake_.wait_for(hold, kIdlePause, [this] { return !running_; });
        else if (state_.load() != kConnected)
            wake_.wait_for(hold, kIdlePause, [this] { return !running_ || state_.load() == kConnected; });
    }
}

void mRemoteStream::IdlePass()
{
    std::uint8_t byte = 0;
    const bool waiting = serial_->PeekByte(byte, 0.0);
    if (waiting || autoConnect_ != 0) {
        const mTime now = mTime::TickNow();
        std::unique_lock<std::mutex> hold(lock_);
        if (!running_ || state_.load() != kIdle)
            return;
        if (now.Diff(lastAttempt_) > connect_) {
            state_ = kConnecting;
            lastAttempt_ = now;
            const std::uint64_t connection = connection_;
            hold.unlock();
            StartConnect(connection);
        } else {
            serial_->PurgeRx(); // the retry interval runs: waiting data is thrown away
        }
    } else if (keepAlive_ != 0) {
        std::lock_guard<std::mutex> hold(lock_);
        if (!running_ || state_.load() != kIdle)
            return;
        serial_->Close();
        serial_->Open();
    }
}

void mRemoteStream::StartConnect(std::uint64_t connection)
{
    asio::ip::tcp::endpoint peer;
    const bool resolved = Resolve(host_, port_, peer);
    asio::post(loop_, [this, token = token_, connection, resolved, peer] {
        if (!token.expired())
            ConnectOnLoop(connection, resolved, peer);
    });
}

void mRemoteStream::ConnectedPass(const std::string& greeting, std::vector<std::uint8_t>& buffer)
{
    std::uint64_t connection = 0;
    bool greet = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!running_ || state_.load() != kConnected)
            return;
        connection = connection_;
        greet = greetingSent_ == 0 && !greeting.empty();
    }
    // Wait for data without taking it, so that bytes arriving after this
    // connection has ended are left for the next pass (and connection).
    std::uint8_t first = 0;
    if (!serial_->PeekByte(first, timeout_)) {
        if (timeout_ < kReadPoll) {
            // A read that does not wait would make this loop spin.
            std::unique_lock<std::mutex> hold(lock_);
            wake_.wait_for(hold, std::chrono::milliseconds(50), [this] { return !running_; });
        }
        return;
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!running_ || state_.load() != kConnected || connection_ != connection)
            return;
    }
    // The greeting waits for the first data block and goes out with it.
    const std::size_t g = greet ? greeting.size() : 0;
    const std::size_t capacity = greet ? buffer.size() - g : static_cast<std::size_t>(rxLen_);
    std::size_t n = 0;
    serial_->ReadBlock(buffer.data() + g, capacity, n, timeout_);
    if (n == 0)
        return;

    std::vector<std::uint8_t> block;
    {
        std::unique_lock<std::mutex> hold(lock_);
        if (!running_ || state_.load() != kConnected || connection_ != connection)
            return; // read for a connection that has ended: it goes nowhere
        if (greet) {
            std::memcpy(buffer.data(), greeting.data(), g);
            greetingSent_ = 1;
        }
        if (encryptor_)
            encryptor_->Process(buffer.data() + g, n, buffer.data() + g); // data only, the greeting stays plain
        block.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(g + n));
        unsent_ += block.size();
    }
    asio::post(loop_, [this, token = token_, connection, bytes = std::move(block)]() mutable {
        if (!token.expired())
            SendOnLoop(connection, std::move(bytes));
    });
    std::unique_lock<std::mutex> hold(lock_);
    wake_.wait(hold, [&] { return !running_ || connection_ != connection || unsent_ <= kSendBacklog; });
}

// ---- loop thread ----------------------------------------------------------

void mRemoteStream::ConnectOnLoop(std::uint64_t connection, bool resolved, const asio::ip::tcp::endpoint& peer)
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!running_ || connection_ != connection || state_.load() != kConnecting)
            return;
    }
    std::error_code ec;
    if (!resolved || !socket_->Connect(peer, ec))
        Reset(); // failed at once: idle again, the next attempt after the retry interval
}

void mRemoteStream::SendOnLoop(std::uint64_t connection, std::vector<std::uint8_t> bytes)
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (connection_ != connection || state_.load() != kConnected)
            return;
    }
    socket_->QueueSend(std::move(bytes));
}

void mRemoteStream::OnConnected(const std::error_code& ec)
{
    std::unique_ptr<mAesStream> encryptor;
    std::unique_ptr<mAesStream> decryptor;
    if (ec || (encrypted_ != 0 && !MakeCiphers(encryptor, decryptor))) {
        Reset();
        return;
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        state_ = kConnected;
        lastAttempt_ = mTime(); // the next attempt after this connection is not held back
        encryptor_ = std::move(encryptor);
        decryptor_ = std::move(decryptor);
        socket_->SetDecryptor(decryptor_.get());
    }
    wake_.notify_all();
}

void mRemoteStream::OnSocketClosed()
{
    bool running = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        running = running_;
    }
    if (running)
        Reset();
}

void mRemoteStream::OnDataSent(std::size_t n)
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        unsent_ -= std::min(n, unsent_);
    }
    wake_.notify_all();
}

void mRemoteStream::AcceptConnection(const std::error_code& ec)
{
    if (ec || !listener_)
        return;
    std::unique_lock<std::mutex> hold(lock_);
    if (!running_ || state_.load() != kIdle)
        return; // busy: the connection waits in the backlog until the stream is idle
    RetireSocket();
    encryptor_.reset();
    ++connection_;
    unsent_ = 0;
    greetingSent_ = 1; // an accepted connection gets no greeting
    socket_ = std::make_unique<mRSSocket>(loop_, this, serial_, rxLen_, delay_);
    std::error_code accepted;
    std::unique_ptr<mAesStream> encryptor;
    std::unique_ptr<mAesStream> decryptor;
    if (!listener_->Accept(*socket_, accepted) || (encrypted_ != 0 && !MakeCiphers(encryptor, decryptor))) {
        hold.unlock();
        Reset();
        return;
    }
    state_ = kConnected;
    lastAttempt_ = mTime();
    encryptor_ = std::move(encryptor);
    decryptor_ = std::move(decryptor);
    socket_->SetDecryptor(decryptor_.get());
    hold.unlock();
    wake_.notify_all();
}

void mRemoteStream::Reset()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        greetingSent_ = 0;
        state_ = kIdle;
        ++connection_;
        unsent_ = 0;
        encryptor_.reset();
        RetireSocket();
        socket_ = std::make_unique<mRSSocket>(loop_, this, serial_, rxLen_, delay_);
        std::error_code ignored; // a socket that cannot be created fails its connect at once
        socket_->Create(ignored);
    }
    wake_.notify_all();
    if (listener_)
        listener_->ResumeAccept();
}

// The old socket may be the one whose notification is running: it is closed
// now (no notification follows) and freed once that notification has returned.
void mRemoteStream::RetireSocket()
{
    if (socket_) {
        socket_->SetDecryptor(nullptr);
        socket_->Close();
        retired_.push_back(std::move(socket_));
    }
    decryptor_.reset();
    if (!retired_.empty() && !reapPosted_) {
        reapPosted_ = true;
        asio::post(loop_, [this, token = token_] {
            if (token.expired())
                return;
            reapPosted_ = false;
            retired_.clear();
        });
    }
}

bool mRemoteStream::MakeCiphers(std::unique_ptr<mAesStream>& encryptor,
                                std::unique_ptr<mAesStream>& decryptor) const
{
    std::error_code ec;
    const asio::ip::tcp::endpoint local = socket_->GetLocalEndpoint(ec);
    if (ec)
        return false; // no key, no connection: never send plain data on an encrypted port
    const auto key = StreamKey(local.address().to_string());
    encryptor = std::make_unique<mAesStream>(key.data(), mAesStream::kEncrypt);
    decryptor = std::make_unique<mAesStream>(key.data(), mAesStream::kDecrypt);
    return true;
}
