#pragma once

#include <QApplication>

#include <string>

// The KIV_Status program: finds its settings file and runs the status
// window until the window's Exit command ends the process.
class CKIV_StatusApp : public QApplication {
    Q_OBJECT

public:
    // Qt's own options (-platform, -style ...) are taken out of argv here.
    CKIV_StatusApp(int& argc, char** argv);

    // Shows the window and runs the event loop; the exit code.
    int Run();

    // The command-line tail: the arguments after the program's name joined
    // by single blanks, unchanged otherwise (quotes and all).
    static std::string CommandTail(int argc, const char* const* argv);

private:
    std::string settingsPath;
};
