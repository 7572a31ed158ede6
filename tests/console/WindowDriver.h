#pragma once

// Helpers of the status window tests: answering the window's modal dialogs
// and message boxes while a command runs, status replies made by hand, and
// a temporary settings file for the console.
#include "AdminMessage.h"
#include "AdminPassword.h"
#include "CKIV_StatusDlg.h"
#include "DialogDriver.h"
#include "KivInstance.h"
#include "mKIVPasswordDialog.h"
#include "mListCtrl.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace WindowDriver {

// Runs the event loop until `condition` holds or `limitMs` has passed.
template <class Condition>
bool WaitFor(Condition condition, int limitMs = 20000)
{
    QDeadlineTimer deadline(limitMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

// Waits, while the command under test runs its modal loop, for a modal
// widget of type T and runs `action` on it once.
template <class T>
class ModalAnswer {
public:
    explicit ModalAnswer(std::function<void(T&)> action) : action(std::move(action))
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] { Check(); });
        timer.start();
    }
    bool Seen() const { return seen; }

private:
    void Check()
    {
        T* widget = qobject_cast<T*>(QApplication::activeModalWidget());
        if (widget == nullptr || seen || !widget->isVisible())
            return;
        seen = true;
        timer.stop();
        action(*widget);
    }

    std::function<void(T&)> action;
    QTimer timer;
    bool seen = false;
};

// Answers a message box with one of its buttons and keeps its text.
class MessageAnswer {
public:
    explicit MessageAnswer(QMessageBox::StandardButton button)
        : answer([this, button](QMessageBox& box) {
              title = box.windowTitle();
              text = box.text();
              box.button(button)->click();
          })
    {
    }
    bool Seen() const { return answer.Seen(); }
    QString title, text;

private:
    ModalAnswer<QMessageBox> answer;
};

// Types the entry of the password dialog and presses OK.
inline void EnterPassword(QDialog& dialog, const QString& entry)
{
    DialogDriver::TypeInto(DialogDriver::Child<QLineEdit>(dialog, "passwordEdit"), entry);
    DialogDriver::Click(DialogDriver::Child<QDialogButtonBox>(dialog, "buttonBox"), QDialogButtonBox::Ok);
}

// A port record as a service would send it.
inline mKIVPortRecord Port(const std::string& name, bool enabled, bool open, std::int32_t state = 0,
                           std::uint32_t received = 0, std::uint32_t sent = 0)
{
    mKIVPortRecord record;
    record.SetName(name);
    record.SetEnabled(enabled ? 1 : 0);
    record.SetSerialStatus(mSerialStatus(open ? 1 : 0, received, sent));
    record.SetState(state);
    return record;
}

// A status reply with the given file version and port records.
inline std::vector<std::uint8_t> Reply(const std::vector<mKIVPortRecord>& ports, std::uint32_t versionMS = 0x00020003,
                                       std::uint32_t versionLS = 0x00040005, const std::string& osText = "Test OS")
{
    OsVersionRecord os;
    os.major = 6;
    os.minor = 1;
    os.SetText(osText);
    return AdminMessage::BuildStatusReply(mKIVStatusHeader(os, versionMS, versionLS), ports);
}

inline QStringList Row(const mListCtrl& list, int row)
{
    QStringList cells;
    for (int c = 0; c < list.ColumnCount(); ++c)
        cells << list.CellText(row, c);
    return cells;
}

inline QStringList Column(const mListCtrl& list, int column)
{
    QStringList cells;
    for (int r = 0; r < list.RowCount(); ++r)
        cells << list.CellText(r, column);
    return cells;
}

// The console's settings file in a temporary folder.
class ConsoleIni {
public:
    static constexpr const char* kPassword = "Open sesame 7";

    // [Link] of the service to watch, and a password unless told otherwise.
    ConsoleIni(std::uint16_t port, bool withPassword = true)
    {
        WriteWholeFile(Path(), "[Link]\nHOST=127.0.0.1\nPORT=" + std::to_string(port) + "\n");
        if (withPassword) {
            const std::string hash = AdminPassword::Hash(kPassword);
            EXPECT_FALSE(hash.empty());
            EXPECT_TRUE(AdminPassword::WriteHash(Path(), hash));
        }
    }
    std::string Path() const { return folder.Path() + "/KIV_Status.ini"; }

private:
    TempFolder folder;
};

// Unlocks administration through the Administer command and its dialog.
inline bool Unlock(CKIV_StatusDlg& window)
{
    ModalAnswer<mKIVPasswordDialog> answer([](mKIVPasswordDialog& dialog) { EnterPassword(dialog, QString::fromLatin1(ConsoleIni::kPassword)); });
    window.AdministerCommand();
    return answer.Seen() && window.IsUnlocked();
}

// Saves the window as a PNG file in the screenshot folder.
inline void SaveWindow(QWidget& window, const char* fileName)
{
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(KIV_SCREENSHOT_DIR)));
    QApplication::processEvents();
    const QString path = QStringLiteral(KIV_SCREENSHOT_DIR "/") + QString::fromLatin1(fileName);
    EXPECT_TRUE(window.grab().save(path, "PNG")) << path.toStdString();
}

} // namespace WindowDriver
