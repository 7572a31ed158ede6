/*
 * Builds the Qt application, takes the settings path from the arguments Qt leaves after removing
 * its own options, and runs the status window. Closing the window only hides it, so exec() returns
 * only after the window's exitRequested signal reaches quit.
 */
#include "CKIV_StatusApp.h"

#include "CKIV_StatusDlg.h"
#include "ConsoleSettings.h"

CKIV_StatusApp::CKIV_StatusApp(int& argc, char** argv)
    : QApplication(argc, argv), settingsPath(ConsoleSettings::SettingsPath(CommandTail(argc, argv)))
{
    setApplicationName(CKIV_StatusDlg::kProgramName);
    // The window hides into the notification area: closing it does not end
    // the program.
    setQuitOnLastWindowClosed(false);
}

int CKIV_StatusApp::Run()
{
    CKIV_StatusDlg window(settingsPath);
    // Queued, so quit runs only after the handler that called ExitCommand has returned to the
    // event loop.
    connect(&window, &CKIV_StatusDlg::exitRequested, this, &QCoreApplication::quit, Qt::QueuedConnection);
    window.show();
    return exec();
}

std::string CKIV_StatusApp::CommandTail(int argc, const char* const* argv)
{
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        // A blank goes only between arguments: ("a", "b c") gives "a b c". No arguments give the
        // empty string, and SettingsPath then falls back to the program folder's file.
        if (i > 1)
            tail += ' ';
        tail += argv[i];
    }
    return tail;
}
