#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// A local account made for one test, with a supplementary group and a PAM
// service file of its own (/etc/pam.d/kiv-test-<pid>-<n>: pam_unix only,
// without the failure delay). The destructor removes the account, its home,
// its groups and the PAM file, also when the test failed. Accounts and PAM
// files left by test processes that died are removed by the next one.
//
// Needs root and the shadow tools (useradd, chpasswd, userdel); where they
// are missing, Ok() is false and Reason() says why.
class TestAccount {
public:
    TestAccount();
    ~TestAccount();
    TestAccount(const TestAccount&) = delete;
    TestAccount& operator=(const TestAccount&) = delete;

    bool Ok() const { return ok_; }
    const std::string& Reason() const { return reason_; }

    const std::string& Name() const { return name_; }
    const std::string& Password() const { return password_; }
    const std::string& Home() const { return home_; }
    uid_t Uid() const { return uid_; }
    gid_t Gid() const { return gid_; }
    gid_t ExtraGroup() const { return extraGroup_; }
    const std::string& PamService() const { return pamService_; }

    // The password must be changed before the account may be used.
    bool ExpirePassword() const;
    // The password no longer matches anything.
    bool Lock() const;

    // Runs a program (no shell) with text on its standard input; its exit
    // code, or -1 when it could not run.
    static int Run(const std::vector<std::string>& argv, const std::string& input = {});

private:
    void Create();
    void Remove();

    bool ok_ = false;
    std::string reason_;
    std::string name_;
    std::string groupName_;
    std::string password_;
    std::string home_;
    std::string pamService_;
    std::string pamFile_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    gid_t extraGroup_ = 0;
    bool userMade_ = false;
    bool groupMade_ = false;
};
