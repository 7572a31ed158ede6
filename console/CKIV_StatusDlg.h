#pragma once

#include "mKIVPortRecord.h"
#include "mTime.h"
#include "ui_CKIV_StatusDlg.h"

#include <QDialog>
#include <QIcon>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

class QMenu;
class QSystemTrayIcon;
class QTimer;
class mListCtrl;
class mRMSocket;

// The console's window: it keeps one administration connection to one KIV
// service, polls it every second, shows the service's versions and one row
// per port, and summarises the ports' states in a tray icon with a menu.
// Behind a password it lets an administrator pick another service (Host),
// reconfigure a port (Enter or a double-click on a row) and stop the service.
//
// Closing the window (close box or Escape) hides it and locks administration
// again; where the desktop has no notification area it is minimised instead,
// so that it cannot be lost. The console ends only through the tray menu's
// Exit, which removes the icon and asks for the end with exitRequested().
class CKIV_StatusDlg : public QDialog {
    Q_OBJECT

public:
    // The caption of the console's message boxes.
    static const QString kProgramName;

    enum ConnState : int { NotConnected = 0, Connected = 1, Connecting = 2 };
    static constexpr int kTrayStateCount = 4;
    static constexpr int kNotEnabled = 3;
    static constexpr double kNotRespondingSeconds = 10.0;

    // Reads [Link] of the settings file at `iniPath`.
    explicit CKIV_StatusDlg(std::string iniPath, QWidget* parent = nullptr);
    ~CKIV_StatusDlg() override;

    // Reports of the administration socket.
    void HandleConnect(int error);
    void HandleReply(std::span<const std::uint8_t> bytes);
    void HandleDisconnect(int error);

    // The commands of the buttons, the tray menu and the keyboard.
    void HostCommand();
    void EditCommand();
    void StopCommand();
    void AdministerCommand();
    void OpenCommand();
    void ExitCommand();

    // One step of the one-second polling (the timer runs it too).
    void Poll();

    // State, for the program's tests.
    int ConnectionState() const { return connState; }
    int TrayState() const { return trayState; }
    QString TrayToolTip() const;
    bool IsUnlocked() const { return unlocked; }
    bool UpgradeAcknowledged() const { return upgradeAcknowledged; }
    QString StatusText() const;
    QString HostText() const;
    QString ServiceVersionText() const;
    QString OsVersionText() const;
    const mListCtrl& PortList() const { return *portList; }
    mListCtrl& PortList() { return *portList; }
    QMenu& TrayMenu() { return *trayMenu; }
    // Connect attempts started so far.
    int ConnectAttempts() const { return connectAttempts; }
    // The program started again after an acknowledged upgrade (this
    // program's own file unless a test says otherwise).
    void SetRestartProgram(const QString& path) { restartProgram = path; }

    // Texts and icons of the tray states 0..3.
    static QString TrayStateText(int state);
    static QIcon TrayStateIcon(int state);

signals:
    // The Exit command ran: the program ends.
    void exitRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

public:
    // Escape: as the close box.
    void reject() override;

private:
    void SetTrayIcon(int state);
    void ApplyLock();
    void ShowAndRaise();
    void CloseToTray();
    void ResetConnection();
    void ShowVersions(std::span<const std::uint8_t, 156> header);
    void UpdatePorts(std::span<const std::uint8_t> records, std::size_t count);
    void SizeColumns(int viewportWidth);
    void OnColumnResized(int column);
    void OnTrayActivated(int reason);

    Ui::CKIV_StatusDlg ui;
    std::string iniPath;
    mListCtrl* portList = nullptr;
    QSystemTrayIcon* tray = nullptr;
    QMenu* trayMenu = nullptr;
    QTimer* pollTimer = nullptr;
    std::unique_ptr<mRMSocket> socket;

    bool versionsShown = false;
    QString serviceHost;
    int servicePort = 0;
    int connState = NotConnected;
    std::vector<mKIVPortRecord> ports;
    int trayState = kNotEnabled;
    mTime lastRequest;
    mTime lastReply;
    QString serviceVersionText;
    QString osVersionText;
    bool unlocked = false;
    bool passwordDialogOpen = false;
    bool upgradeAcknowledged = false;

    int connectAttempts = 0;
    QString restartProgram;
    bool exiting = false;
    bool userSizedColumns = false;
    bool sizingColumns = false;
};
