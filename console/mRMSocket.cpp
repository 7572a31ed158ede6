#include "mRMSocket.h"

#include "AdminMessage.h"
#include "CKIV_StatusDlg.h"

mRMSocket::mRMSocket(CKIV_StatusDlg& owner) : owner(owner)
{
    quietTimer.setSingleShot(true);
    quietTimer.setInterval(kQuietMs);
    connect(&quietTimer, &QTimer::timeout, this, &mRMSocket::OnQuiet);
    connect(&socket, &QTcpSocket::connected, this, &mRMSocket::OnConnected);
    connect(&socket, &QTcpSocket::errorOccurred, this, &mRMSocket::OnError);
    connect(&socket, &QTcpSocket::disconnected, this, &mRMSocket::OnDisconnected);
    connect(&socket, &QTcpSocket::readyRead, this, &mRMSocket::OnReadyRead);
}

mRMSocket::~mRMSocket()
{
    Close();
}

bool mRMSocket::Connect(const QString& host, int port)
{
    if (state != State::Idle || port < 1 || port > 65535)
        return false;
    state = State::Connecting;
    socket.connectToHost(host, static_cast<quint16>(port), QIODevice::ReadWrite, QAbstractSocket::IPv4Protocol);
    return true;
}

void mRMSocket::Send(std::span<const std::uint8_t> bytes)
{
    if (state != State::Connected || bytes.empty())
        return;
    socket.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    // Out now rather than at the next turn of the event loop.
    socket.flush();
}

void mRMSocket::Close()
{
    if (state == State::Closed)
        return;
    state = State::Closed;
    quietTimer.stop();
    pending.clear();
    // Nothing of this connection reaches the owner any more.
    socket.disconnect(this);
    socket.abort();
}

void mRMSocket::OnConnected()
{
    if (state != State::Connecting)
        return;
    state = State::Connected;
    // The service takes each receive as one message: small messages must
    // not wait to be joined with the next one.
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    owner.HandleConnect(0);
}

void mRMSocket::OnError(QAbstractSocket::SocketError error)
{
    if (state == State::Connecting) {
        state = State::Closed;
        socket.disconnect(this);
        socket.abort();
        // Qt numbers its errors from 0 (connection refused); the owner
        // takes 0 as success.
        owner.HandleConnect(static_cast<int>(error) + 1);
    } else if (state == State::Connected) {
        // A failed receive or the peer's close: the connection is over.
        OnDisconnected();
    }
}

void mRMSocket::OnDisconnected()
{
    if (state != State::Connected)
        return;
    // A whole reply that arrived just before the end still counts.
    if (IsWholeStatusReply(pending))
        HandUp();
    state = State::Closed;
    quietTimer.stop();
    pending.clear();
    socket.disconnect(this);
    socket.abort();
    owner.HandleDisconnect(0);
}

void mRMSocket::OnReadyRead()
{
    if (state != State::Connected)
        return;
    while (state == State::Connected && socket.bytesAvailable() > 0) {
        const QByteArray bytes = socket.readAll();
        if (bytes.isEmpty())
            break;
        if (pending.isEmpty()) {
            if (static_cast<std::uint8_t>(bytes.front()) != AdminMessage::kStatusReply) {
                // Not a status reply: handed up as it came.
                pending = bytes;
                HandUp();
                continue;
            }
            gatherStart.start();
        }
        pending += bytes;
        if (static_cast<std::size_t>(pending.size()) > kGatherMax) {
            HandUp();
            continue;
        }
        quietTimer.start();
    }
}

void mRMSocket::OnQuiet()
{
    if (state != State::Connected || pending.isEmpty())
        return;
    if (IsWholeStatusReply(pending) || gatherStart.elapsed() >= kGatherLimitMs)
        HandUp();
    else
        quietTimer.start();
}

void mRMSocket::HandUp()
{
    quietTimer.stop();
    const QByteArray bytes = std::move(pending);
    pending = QByteArray();
    if (bytes.isEmpty())
        return;
    owner.HandleReply(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                                    static_cast<std::size_t>(bytes.size())));
}

bool mRMSocket::IsWholeStatusReply(const QByteArray& bytes)
{
    const auto n = static_cast<std::size_t>(bytes.size());
    return n >= AdminMessage::kStatusRecordsAt && (n - AdminMessage::kStatusRecordsAt) % mKIVPortRecord::kWireSize == 0;
}
