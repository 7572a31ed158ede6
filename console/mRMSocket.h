#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

#include <cstddef>
#include <cstdint>
#include <span>

class CKIV_StatusDlg;

// The console's end of one administration connection: it connects, sends,
// closes, and reports to its owner window, which decides everything else.
//
//   connect completed        owner.HandleConnect(0)
//   connect failed           owner.HandleConnect(error), error != 0
//   bytes received           owner.HandleReply(bytes)
//   connection lost          owner.HandleDisconnect(error)
//
// A status reply (type 0x01) may come in several pieces and have any number
// of port records: its bytes are gathered until they form 157 + 256 x k bytes
// and nothing more follows within a short quiet time; bytes that never form
// such a length are handed up (to be ignored) after a second at the latest.
// Bytes of any other type (the one-byte upgrade acknowledgement among them)
// are handed up as they come. After Close(), or once the connection is lost,
// the owner hears nothing more from this object.
class mRMSocket : public QObject {
    Q_OBJECT

public:
    explicit mRMSocket(CKIV_StatusDlg& owner);
    ~mRMSocket() override;

    // Starts an IPv4 connect (the host looked up by name unless it is a
    // dotted address). False when it cannot even start: a port outside
    // 1..65535. Otherwise the outcome comes as HandleConnect.
    bool Connect(const QString& host, int port);
    // One write of all bytes while connected; the outcome is not reported.
    void Send(std::span<const std::uint8_t> bytes);
    void Close();

    // Time with no further bytes after which a whole status reply is taken.
    static constexpr int kQuietMs = 50;
    // A status reply that is still not whole this long after its first byte
    // is handed up as it stands.
    static constexpr int kGatherLimitMs = 1000;
    // Bytes kept at most while gathering (far beyond any real service).
    static constexpr std::size_t kGatherMax = 4u << 20;

private:
    enum class State { Idle, Connecting, Connected, Closed };

    void OnConnected();
    void OnError(QAbstractSocket::SocketError error);
    void OnDisconnected();
    void OnReadyRead();
    void OnQuiet();
    void HandUp();
    static bool IsWholeStatusReply(const QByteArray& bytes);

    CKIV_StatusDlg& owner;
    QTcpSocket socket;
    QTimer quietTimer;
    QElapsedTimer gatherStart;
    QByteArray pending;
    State state = State::Idle;
};
