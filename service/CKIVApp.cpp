/*
 * Sets up the KIV program's identity from KIV.ini in the program folder and turns the command line
 * into one action. Install, uninstall and start requests go to SystemdService. Stop requests go to
 * StopEvent, and service runs go to mServiceHost. Every action returns the process exit code and
 * writes any complaint to standard error prefixed with "KIV: ".
 */
#include "CKIVApp.h"

#include "ProgramFolder.h"
#include "StopEvent.h"
#include "SystemdService.h"
#include "mIniFile.h"
#include "mServiceHost.h"

#include <cstdio>

namespace {

void Complain(const std::string& text)
{
    std::fprintf(stderr, "KIV: %s\n", text.c_str());
}

} // namespace

CKIVApp::CKIVApp() : iniPath(GetProgramFolder() + "KIV.ini")
{
    mIniFile ini(iniPath);
    ini.GetString("KIV", "ServiceName", serviceName);
    ini.GetString("KIV", "DisplayName", displayName);
}

int CKIVApp::InitInstance(int argc, char** argv)
{
    std::string commandLine;
    // argv[0] is joined in too, so the switch search also covers the program path.
    for (int i = 0; i < argc; ++i) {
        if (i)
            commandLine += ' ';
        commandLine += argv[i];
    }
    // A plain substring test: "-stopped" also selects -stop. "-uninstall" does not contain
    // "-install", because an "n" stands before "install".
    const auto has = [&](const char* word) { return commandLine.find(word) != std::string::npos; };

    if (has("-uninstall"))
        return UninstallService();
    if (has("-install"))
        return InstallService();
    if (has("-start"))
        return RunService();
    if (has("-stop"))
        return SignalStop();
    if (has("-process"))
        return RunService();
    return DispatchService();
}

int CKIVApp::RunService()
{
    mServiceHost host(serviceName, iniPath);
    switch (host.RunService()) {
    case mServiceHost::Result::Stopped:
        return 0;
    case mServiceHost::Result::AlreadyRunning:
        Complain("service \"" + serviceName + "\" is already running");
        return 1;
    // No complaint is printed here for this case.
    case mServiceHost::Result::CannotStart:
        return 1;
    }
    // Reached only for a Result value that none of the cases name.
    return 1;
}

int CKIVApp::InstallService()
{
    std::string what;
    if (SystemdService(serviceName).Install(displayName, GetModulePath(), what)) {
        Complain("cannot install service \"" + serviceName + "\": " + what);
        return 1;
    }
    return 0;
}

int CKIVApp::UninstallService()
{
    // An instance running outside the service manager stops too.
    StopEvent::Signal(serviceName);
    std::string what;
    if (SystemdService(serviceName).Uninstall(what)) {
        Complain("cannot uninstall service \"" + serviceName + "\": " + what);
        return 1;
    }
    return 0;
}

int CKIVApp::SignalStop()
{
    if (!StopEvent::Signal(serviceName)) {
        Complain("service \"" + serviceName + "\" is not running");
        return 1;
    }
    return 0;
}

int CKIVApp::DispatchService()
{
    // When systemd started this process, asking it to start the unit again would only request the
    // unit that is already starting, so the service runs here instead.
    if (SystemdService::StartedByManager())
        return RunService();
    if (StartViaManager())
        return 0;
    return RunService();
}

bool CKIVApp::StartViaManager()
{
    const SystemdService unit(serviceName);
    if (!SystemdService::ManagerAvailable() || !unit.IsInstalled())
        return false;
    std::string what;
    // If systemctl start fails, the caller falls back to running the service in this process, and
    // the text in what is dropped.
    return !unit.Start(what);
}
