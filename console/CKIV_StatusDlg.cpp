/*
 * Runs the console window as a small state machine driven by a one-second timer. While
 * NotConnected, Poll opens a socket; HandleConnect then moves the state to Connected or back. Each
 * Connected tick sends a status request, and HandleReply decodes the reply into the version texts
 * and the port rows. The rows are rewritten in place, and the highest active port state picks the
 * tray icon. Administration commands do nothing until AdministerCommand accepts a password, and
 * hiding the window locks them again. HandleDisconnect and a host change clear everything through
 * ResetConnection, so the next tick reconnects.
 */
#include "CKIV_StatusDlg.h"

#include "AdminMessage.h"
#include "AdminPassword.h"
#include "ConsoleSettings.h"
#include "FileVersion.h"
#include "PortCells.h"
#include "ProgramFolder.h"
#include "VersionTexts.h"
#include "mKIVConfigPortDialog.h"
#include "mKIVHostDialog.h"
#include "mKIVPasswordDialog.h"
#include "mKIVStatusHeader.h"
#include "mListCtrl.h"
#include "mRMSocket.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTimer>

#include <algorithm>

// The icons are compiled into this library; a static library must ask for
// them to be registered.
static void InitConsoleResources()
{
    Q_INIT_RESOURCE(console);
}

namespace {

// One entry of kTrayStates; an entry's index is the tray state it pictures, so kNotEnabled (3) is
// the fourth.
struct TrayStateRow {
    const char* icon;
};

// Pictures of the tray states; their texts are PortCells::StateText.
const std::array<TrayStateRow, CKIV_StatusDlg::kTrayStateCount> kTrayStates = {{
    {":/icons/idle.svg"},
    {":/icons/downloading.svg"},
    {":/icons/attempt-connect.svg"},
    {":/icons/not-enabled.svg"},
}};

// Maps each byte to the character with the same code, one character per byte. The size is passed
// explicitly, so embedded zero bytes are kept rather than ending the text.
QString Latin1(const std::string& bytes)
{
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

} // namespace

const QString CKIV_StatusDlg::kProgramName = QStringLiteral("KIV_Status");

CKIV_StatusDlg::CKIV_StatusDlg(std::string iniPath, QWidget* parent)
    : QDialog(parent), iniPath(std::move(iniPath)), restartProgram(QString::fromLocal8Bit(GetModulePath()))
{
    InitConsoleResources();
    std::string host;
    std::int32_t port = ConsoleSettings::kDefaultPort;
    // ReadLink falls back to the local host name and kDefaultPort, so serviceHost and servicePort
    // are always set before HostText first uses them.
    ConsoleSettings::ReadLink(this->iniPath, host, port);
    serviceHost = Latin1(host);
    servicePort = port;

    ui.setupUi(this);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("KIV Status ") + Latin1(GetOwnVersionText()));
    setWindowIcon(QIcon(QStringLiteral(":/icons/application.svg")));

    // Buttons that come and go with the lock keep their room, so that the
    // rest of the window does not move.
    for (QWidget* w : {static_cast<QWidget*>(ui.hostButton), static_cast<QWidget*>(ui.stopButton)}) {
        QSizePolicy policy = w->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        w->setSizePolicy(policy);
    }

    portList = new mListCtrl(PortCells::kColumnCount, this);
    portList->setObjectName(QStringLiteral("portList"));
    // Row 2 of the grid, spanning every column that the designer layout has.
    ui.mainLayout->addWidget(portList, 2, 0, 1, ui.mainLayout->columnCount());
    // These widths are only a first guess; SizeColumns recomputes them whenever
    // viewportWidthChanged fires, until the user drags a header.
    const auto widths = PortCells::ColumnWidths(portList->viewport()->width());
    for (int c = 0; c < PortCells::kColumnCount; ++c)
        portList->InsertColumn(c, QString::fromLatin1(PortCells::kHeaders[static_cast<std::size_t>(c)]),
                               widths[static_cast<std::size_t>(c)]);
    portList->setFocus();

    tray = new QSystemTrayIcon(this);
    trayMenu = new QMenu(QStringLiteral("KIV Control Menu"), this);
    trayMenu->addAction(QStringLiteral("&Open KIV Display"), this, &CKIV_StatusDlg::OpenCommand);
    trayMenu->addAction(QStringLiteral("&Administer KIV Settings"), this, &CKIV_StatusDlg::AdministerCommand);
    trayMenu->addAction(QStringLiteral("&Exit"), this, &CKIV_StatusDlg::ExitCommand);
    // trayState starts as kNotEnabled, so the tray shows the not-enabled picture until the first
    // status reply arrives.
    SetTrayIcon(trayState);
    connect(tray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { OnTrayActivated(static_cast<int>(reason)); });
    tray->show();

    connect(ui.hostButton, &QPushButton::clicked, this, &CKIV_StatusDlg::HostCommand);
    connect(ui.stopButton, &QPushButton::clicked, this, &CKIV_StatusDlg::StopCommand);
    connect(portList, &QAbstractItemView::doubleClicked, this, &CKIV_StatusDlg::EditCommand);
    connect(portList, &mListCtrl::viewportWidthChanged, this, &CKIV_StatusDlg::SizeColumns);
    connect(portList->header(), &QHeaderView::sectionResized, this, &CKIV_StatusDlg::OnColumnResized);

    // Room for about 110 characters and a dozen rows in the window's font.
    const QFontMetrics metrics(font());
    // expandedTo keeps any dimension the designer already made larger. For example, a 7-pixel
    // average character width and a 15-pixel line height ask for at least 770 by 240 pixels.
    resize(size().expandedTo(QSize(metrics.averageCharWidth() * 110, metrics.height() * 16)));

    // Poll enables it only while the state is Connected.
    ui.stopButton->setEnabled(false);
    ApplyLock();
    ui.hostText->setText(HostText());
    ui.statusText->setText(QStringLiteral("Not Connected"));

    pollTimer = new QTimer(this);
    pollTimer->setInterval(1000);
    connect(pollTimer, &QTimer::timeout, this, &CKIV_StatusDlg::Poll);
    // The first Poll runs one interval after construction, not at once.
    pollTimer->start();
}

CKIV_StatusDlg::~CKIV_StatusDlg()
{
    // The socket reports to this window: it goes first.
    socket.reset();
}

QString CKIV_StatusDlg::TrayStateText(int state)
{
    return Latin1(PortCells::StateText(state));
}

QIcon CKIV_StatusDlg::TrayStateIcon(int state)
{
    // A state outside 0..3 gives a null icon instead of reading past the table.
    if (state < 0 || state >= kTrayStateCount)
        return {};
    return QIcon(QString::fromLatin1(kTrayStates[static_cast<std::size_t>(state)].icon));
}

QString CKIV_StatusDlg::TrayToolTip() const
{
    return tray->toolTip();
}

QString CKIV_StatusDlg::StatusText() const
{
    return ui.statusText->text();
}

QString CKIV_StatusDlg::HostText() const
{
    // For example, host "localhost" and port 5000 read "localhost : 5000".
    return serviceHost + QStringLiteral(" : ") + QString::number(servicePort);
}

QString CKIV_StatusDlg::ServiceVersionText() const
{
    return ui.kivVersionText->text();
}

QString CKIV_StatusDlg::OsVersionText() const
{
    return ui.osVersionText->text();
}

void CKIV_StatusDlg::SetTrayIcon(int state)
{
    tray->setIcon(TrayStateIcon(state));
    tray->setToolTip(TrayStateText(state));
}

void CKIV_StatusDlg::ApplyLock()
{
    // When locked, a label stands where the Host button would be; when unlocked, the Host and Stop
    // buttons show.
    ui.hostLabel->setVisible(!unlocked);
    ui.hostButton->setVisible(unlocked);
    ui.stopButton->setVisible(unlocked);
}

void CKIV_StatusDlg::SizeColumns(int viewportWidth)
{
    // The columns share the width by their fractions until the user drags
    // a header; the last column takes what is left.
    if (userSizedColumns)
        return;
    // Raised so that OnColumnResized does not mistake these programmatic resizes for a user's
    // drag.
    sizingColumns = true;
    const auto widths = PortCells::ColumnWidths(viewportWidth);
    // Stops one short of the last column, which is left to fill the remainder.
    for (int c = 0; c + 1 < PortCells::kColumnCount; ++c)
        portList->setColumnWidth(c, widths[static_cast<std::size_t>(c)]);
    sizingColumns = false;
}

void CKIV_StatusDlg::OnColumnResized(int column)
{
    // Only a header dragged with the mouse counts; the last column follows
    // the others by itself, and font changes resize sections too.
    if (!sizingColumns && isVisible() && column + 1 < PortCells::kColumnCount &&
        (QApplication::mouseButtons() & Qt::LeftButton) != 0)
        userSizedColumns = true;
}

// ---------------------------------------------------------------- polling

void CKIV_StatusDlg::Poll()
{
    // Connecting waits for HandleConnect; only NotConnected and Connected act on a tick.
    switch (connState) {
    case NotConnected:
        connState = Connecting;
        // Any previous socket is destroyed before the new one, which reports to this window, is
        // built.
        socket.reset();
        socket = std::make_unique<mRMSocket>(*this);
        ++connectAttempts;
        // A Connect that fails at once falls back to NotConnected, so the next tick retries.
        // Otherwise the state stays Connecting until HandleConnect reports.
        if (!socket->Connect(serviceHost, servicePort))
            connState = NotConnected;
        break;
    case Connected: {
        socket->Send(AdminMessage::BuildStatusRequest());
        // The time of the request; it is compared with lastReply below to judge whether the
        // service still answers.
        lastRequest = mTime::TickNow();
        break;
    }
    default:
        break;
    }

    ui.hostText->setText(HostText());
    // The status reads Not Responding once the gap that Diff measures between the latest request
    // and the latest reply exceeds kNotRespondingSeconds (10).
    if (connState == Connected)
        ui.statusText->setText(lastRequest.Diff(lastReply) > kNotRespondingSeconds ? QStringLiteral("Not Responding")
                                                                                   : QStringLiteral("Active"));
    else
        ui.statusText->setText(QStringLiteral("Not Connected"));
    // The version texts are copied into the labels on every tick, so once ResetConnection clears
    // them the labels go blank on the next tick.
    ui.kivVersionText->setText(serviceVersionText);
    ui.osVersionText->setText(osVersionText);
    ui.stopButton->setEnabled(connState == Connected);
}

void CKIV_StatusDlg::HandleConnect(int error)
{
    // Any nonzero error returns to NotConnected, and the next tick tries again.
    connState = error == 0 ? Connected : NotConnected;
    // The connection itself counts as a reply, which restarts the Not Responding measure for the
    // new link.
    lastReply = mTime::TickNow();
    // upgradeAcknowledged is never cleared, including by ResetConnection. So the first successful
    // connection after an upgrade reply starts restartProgram and exits this instance.
    if (connState == Connected && upgradeAcknowledged) {
        // The service has been upgraded: so is this console's folder.
        QProcess::startDetached(restartProgram, {});
        ExitCommand();
    }
}

void CKIV_StatusDlg::HandleDisconnect(int /*error*/)
{
    // The error code is not used: any disconnect clears all connection state.
    ResetConnection();
}

void CKIV_StatusDlg::ResetConnection()
{
    // Cleared so that the first status reply of the next connection shows the versions again.
    versionsShown = false;
    portList->DeleteAllRows();
    serviceVersionText.clear();
    osVersionText.clear();
    ports.clear();
    connState = NotConnected;
    // The tray shows not-enabled while there is no connection; UpdatePorts replaces it once
    // replies arrive.
    trayState = kNotEnabled;
    SetTrayIcon(trayState);
}

// ---------------------------------------------------------------- replies

void CKIV_StatusDlg::HandleReply(std::span<const std::uint8_t> bytes)
{
    // Any reply counts as a sign of life for the Not Responding check, even an empty or malformed
    // one.
    lastReply = mTime::TickNow();
    if (bytes.empty())
        return;
    const std::size_t n = bytes.size();
    if (bytes[0] == AdminMessage::kStatusReply) {
        // A status reply must hold the header part and a whole number of port records; any other
        // length drops the reply whole, versions and ports alike.
        if (n < AdminMessage::kStatusRecordsAt || (n - AdminMessage::kStatusRecordsAt) % mKIVPortRecord::kWireSize != 0)
            return;
        if (!versionsShown) {
            versionsShown = true;
            // The header is decoded only once per connection; ResetConnection clears
            // versionsShown.
            ShowVersions(bytes.subspan<AdminMessage::kStatusHeaderAt, mKIVStatusHeader::kWireSize>());
        }
        UpdatePorts(bytes.subspan(AdminMessage::kStatusRecordsAt),
                    (n - AdminMessage::kStatusRecordsAt) / mKIVPortRecord::kWireSize);
    } else if (bytes[0] == AdminMessage::kUpgrade) {
        // Only remembered here; HandleConnect acts on it at the next successful connection.
        upgradeAcknowledged = true;
    }
}

void CKIV_StatusDlg::ShowVersions(std::span<const std::uint8_t, 156> header)
{
    // The texts are stored as well as shown, because Poll copies serviceVersionText and
    // osVersionText into the labels on every tick.
    const mKIVStatusHeader parsed = mKIVStatusHeader::FromBytes(header);
    serviceVersionText = Latin1(::ServiceVersionText(parsed.versionMS(), parsed.versionLS()));
    osVersionText = Latin1(::OsVersionText(parsed.os()));
    ui.kivVersionText->setText(serviceVersionText);
    ui.osVersionText->setText(osVersionText);
}

void CKIV_StatusDlg::UpdatePorts(std::span<const std::uint8_t> records, std::size_t count)
{
    std::vector<mKIVPortRecord> received;
    received.reserve(count);
    // Record i starts at byte i * kWireSize; HandleReply has already checked that count whole
    // records are present.
    for (std::size_t i = 0; i < count; ++i)
        received.push_back(mKIVPortRecord::FromBytes(
            records.subspan(i * mKIVPortRecord::kWireSize).first<mKIVPortRecord::kWireSize>()));

    const int k = static_cast<int>(count);
    const int before = static_cast<int>(ports.size());
    int best = 0;
    for (int i = 0; i < k; ++i) {
        const mKIVPortRecord& record = received[static_cast<std::size_t>(i)];
        // ports still holds the previous reply at this point, so FindPrevious finds the same-named
        // port as it was one poll earlier.
        const PortCells::Row cells = PortCells::Of(record, PortCells::FindPrevious(ports, record.name()));
        // A state that names no tray state is shown in its row but leaves
        // the tray alone.
        if (PortCells::IsActive(record) && record.state() < kTrayStateCount)
            best = std::max(best, static_cast<int>(record.state()));
        // Existing rows are overwritten in place; only rows beyond the old count are appended.
        if (i >= before)
            portList->AppendRow();
        for (int c = 0; c < PortCells::kColumnCount; ++c)
            portList->SetCellText(i, c, Latin1(cells[static_cast<std::size_t>(c)]));
    }
    // Surplus rows are removed from the end. For example, 5 old rows and 3 records delete row 4
    // and then row 3.
    for (int rows = before; rows > k; --rows)
        portList->DeleteRow(rows - 1, true);
    portList->RedrawRows(0, k - 1);
    // Replaced only after the loop, so FindPrevious saw the old records for every row.
    ports = std::move(received);

    // The icon and tooltip are touched only when the tray state changes.
    if (best != trayState) {
        trayState = best;
        SetTrayIcon(trayState);
    }
}

// ---------------------------------------------------------------- commands

void CKIV_StatusDlg::AdministerCommand()
{
    const AdminPassword password = AdminPassword::Read(iniPath);
    // Without a configured password, administration can never be unlocked. The message names the
    // settings file that kivctl must be given.
    if (!password.IsConfigured()) {
        QMessageBox::information(this, kProgramName,
                                 QStringLiteral("No administrator password is set for this console. Set one with:\n\n"
                                                "kivctl set-password ") +
                                     QString::fromLocal8Bit(iniPath));
        return;
    }
    // While this flag is set, OnTrayActivated ignores the tray, until the password dialog closes.
    passwordDialogOpen = true;
    bool accepted = false;
    {
        // Scoped so that the dialog is destroyed before the flag is cleared.
        mKIVPasswordDialog dialog(password, this);
        dialog.exec();
        accepted = dialog.accepted();
    }
    passwordDialogOpen = false;

    if (accepted) {
        // Stays unlocked until CloseToTray locks it again.
        unlocked = true;
        ShowAndRaise();
        ApplyLock();
    } else {
        QMessageBox::warning(this, kProgramName, QStringLiteral("Invalid password entered."), QMessageBox::Ok);
    }
}

void CKIV_StatusDlg::HostCommand()
{
    // This command can also be reached by signal while locked, so it checks unlocked itself, as
    // EditCommand and StopCommand do.
    if (!unlocked)
        return;
    mKIVHostDialog dialog(serviceHost, servicePort, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Drops the current link and all shown state. connState becomes NotConnected, so the next Poll
    // connects to the new host.
    if (socket)
        socket->Close();
    ResetConnection();
    serviceHost = dialog.serviceHost();
    servicePort = dialog.servicePort();
    // [Link] is written only when the choice is made the default; otherwise the new host lasts
    // only until the program ends.
    if (dialog.setAsDefault()) {
        const QByteArray host = serviceHost.toLatin1();
        ConsoleSettings::WriteLink(iniPath, std::string_view(host.constData(), static_cast<std::size_t>(host.size())),
                                   servicePort);
    }
    ui.hostText->setText(HostText());
}

void CKIV_StatusDlg::EditCommand()
{
    if (!unlocked)
        return;
    const int row = portList->FirstSelectedRow();
    // No selection gives a negative row, and a row beyond ports has no record to edit.
    if (row < 0 || row >= static_cast<int>(ports.size()))
        return;
    // Replies keep coming while the dialog is open: it works on a copy, and
    // the row is the one chosen before it opened.
    mKIVPortRecord record = ports[static_cast<std::size_t>(row)];
    // The worker of the copy is zeroed before the copy is edited and sent.
    record.SetWorker(0);
    mKIVConfigPortDialog dialog(record, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (socket)
        socket->Send(AdminMessage::BuildConfigureRequest(static_cast<std::uint8_t>(row & 0xFF), record));
}

void CKIV_StatusDlg::StopCommand()
{
    if (!unlocked)
        return;
    // No is the default button, so Enter alone does not stop the service.
    const auto answer =
        QMessageBox::question(this, QStringLiteral("Please Confirm"),
                              QStringLiteral("Shutdown the KIV service on ") + serviceHost + QStringLiteral(" ?"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // The service closes the connection when it stops; that resets the window.
    if (answer == QMessageBox::Yes && socket)
        socket->Send(AdminMessage::BuildStopRequest());
}

void CKIV_StatusDlg::OpenCommand()
{
    ShowAndRaise();
}

void CKIV_StatusDlg::ExitCommand()
{
    // Lets closeEvent accept the close during shutdown instead of hiding the window.
    exiting = true;
    // Hidden here so that the icon is gone before the queued quit runs.
    tray->hide();
    emit exitRequested();
}

void CKIV_StatusDlg::ShowAndRaise()
{
    // showNormal also restores a window that CloseToTray minimised.
    showNormal();
    raise();
    activateWindow();
}

void CKIV_StatusDlg::OnTrayActivated(int reason)
{
    if (passwordDialogOpen)
        return;
    // Other activation reasons, such as a single click, do nothing.
    if (reason == QSystemTrayIcon::DoubleClick) {
        ShowAndRaise();
    } else if (reason == QSystemTrayIcon::Context) {
        activateWindow();
        trayMenu->popup(QCursor::pos());
    }
}

// ---------------------------------------------------------------- window

void CKIV_StatusDlg::CloseToTray()
{
    // Hiding or minimising the window always relocks administration.
    unlocked = false;
    ApplyLock();
    // Without a notification area a hidden window could not be found again.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        hide();
    else
        showMinimized();
}

void CKIV_StatusDlg::closeEvent(QCloseEvent* event)
{
    if (exiting) {
        event->accept();
        return;
    }
    // Ignored so that Qt keeps the window open; CloseToTray hides or minimises it instead.
    event->ignore();
    CloseToTray();
}

void CKIV_StatusDlg::reject()
{
    // QDialog::reject is not called, so no dialog result is set and Escape behaves exactly like
    // the close box.
    CloseToTray();
}

void CKIV_StatusDlg::keyPressEvent(QKeyEvent* event)
{
    // Keypad Enter carries KeypadModifier, so it is let through as well. Return or Enter with
    // Shift, Ctrl or Alt goes on to QDialog.
    const bool plain = event->modifiers() == Qt::NoModifier ||
                       (event->modifiers() == Qt::KeypadModifier && event->key() == Qt::Key_Enter);
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // Handled here so that QDialog's default-button handling never sees a plain Return or
        // Enter.
        EditCommand();
        return;
    }
    QDialog::keyPressEvent(event);
}
