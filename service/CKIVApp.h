#pragma once

#include <string>

// The KIV program's application object. It fixes the service's identity
// (service name, display name) from KIV.ini beside the program, reads the
// command line and hands over to the chosen action:
//
//   -uninstall  stop and remove the systemd unit
//   -install    write and enable the systemd unit
//   -start      run the service in this process
//   -stop       ask the running instance to stop
//   -process    run the service in this process
//   (none)      run as the service when systemd started us; otherwise ask
//               systemd to start the installed unit, and when there is none
//               run the service in this process
//
// The switches are found as substrings anywhere in the command line, in
// that order; the first one found decides.
class CKIVApp {
public:
    CKIVApp();

    // Runs the action that the command line chooses and returns the process
    // exit code: 0 when it was done (a service run that ended on a stop
    // request), 1 when it could not be done.
    int InitInstance(int argc, char** argv);

    const std::string& ServiceName() const { return serviceName; }
    const std::string& DisplayName() const { return displayName; }
    const std::string& IniPath() const { return iniPath; }

private:
    int RunService();
    int InstallService();
    int UninstallService();
    int SignalStop();
    int DispatchService();
    bool StartViaManager();

    std::string serviceName = "KIV";
    std::string displayName = "Tamolink";
    static constexpr bool legacyPlatform = false; // no Windows 95 family here
    std::string iniPath;
};
