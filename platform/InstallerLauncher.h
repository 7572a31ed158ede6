#pragma once

#include "InstallerStarter.h"

#include <string>

// Starts a program as a new process of another account that outlives the
// caller and is not its child:
//
// - double fork: the intermediate child starts a new session (setsid),
//   forks the program's process and ends at once; the caller reaps it;
// - in the program's process, before exec and each call checked: the
//   account's supplementary groups (setgroups with the list getgrouplist
//   gives, which is what initgroups does), its group ID (setgid) and its
//   user ID (setuid); any failure ends the process without exec;
// - working folder the account's home, or "/" when that cannot be entered;
// - standard input, output and error on /dev/null, every other descriptor
//   closed, signal dispositions and mask at their defaults;
// - the caller's environment without NOTIFY_SOCKET, with HOME, USER and
//   LOGNAME of the account;
// - argv[0] is the program's path and argv[1] the argument, as one
//   argument; the path is used as given (no PATH search).
//
// The process reports back through a close-on-exec pipe: Start returns true
// only once its exec has succeeded. The caller's own identity never changes.
// Between fork and exec the new processes make only async-signal-safe
// calls, so Start may be used while other threads run.
class InstallerLauncher : public InstallerStarter {
public:
    // Why the last Start failed (for tests and diagnostics).
    enum class Failure {
        None,
        UnknownUser,   // no such account, or its record cannot be read
        CannotFork,    // pipe or fork failed
        Groups,        // setgroups failed
        GroupId,       // setgid failed
        UserId,        // setuid failed
        StandardFiles, // /dev/null could not be opened or attached
        Exec,          // the program could not be executed
        NoReport,      // the process ended without a report
    };

    bool Start(const std::string& program, const std::string& argument, const std::string& userId) override;

    Failure LastFailure() const { return lastFailure_; }
    // The errno of the failed call in the new process (0 when not from there).
    int LastError() const { return lastError_; }

private:
    Failure lastFailure_ = Failure::None;
    int lastError_ = 0;
};
