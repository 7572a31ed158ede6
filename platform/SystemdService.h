#pragma once

#include <string>
#include <system_error>
#include <vector>

// The service manager of a Linux machine: installs, removes and starts the
// unit "<serviceName>.service" through systemctl, and reports the running
// service's state with sd_notify.
//
// Two environment variables let tests and packagers redirect it without
// touching the real system: KIV_UNIT_DIR (the unit folder, default
// /etc/systemd/system) and KIV_SYSTEMCTL (the systemctl program).
class SystemdService {
public:
    explicit SystemdService(std::string serviceName);

    const std::string& UnitName() const { return unitName_; }
    std::string UnitPath() const;
    bool IsInstalled() const;

    // Writes and enables the unit; an existing unit is left as it is. On
    // failure, what says what went wrong in a sentence.
    std::error_code Install(const std::string& displayName, const std::string& programPath, std::string& what) const;

    // Stops the running service (waiting while it stops), disables the unit
    // and removes it.
    std::error_code Uninstall(std::string& what) const;

    // Asks the manager to start the installed unit.
    std::error_code Start(std::string& what) const;

    // The text of the unit file for a program and display name.
    static std::string UnitText(const std::string& displayName, const std::string& programPath);

    // Whether a service manager is there to talk to.
    static bool ManagerAvailable();

    // Whether this process was started by the service manager as a
    // notify-type service.
    static bool StartedByManager();

    static void NotifyReady();
    static void NotifyStopping();

    // Whether name can be a unit name: [A-Za-z0-9:_.-], at most 247 bytes.
    static bool IsValidUnitStem(const std::string& name);

private:
    std::error_code RunSystemctl(const std::vector<std::string>& args, std::string& what) const;

    std::string unitName_;
};
