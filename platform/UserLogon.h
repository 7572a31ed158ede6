#pragma once

#include "UserAuthenticator.h"

#include <string>

// Logon through PAM: pam_start with the PAM service name, pam_authenticate
// and pam_acct_mgmt. The conversation answers the first password prompt
// (echo off) with the password and refuses any other question; messages
// for the user are accepted and dropped. An account whose password has
// expired, or that PAM refuses for any reason, does not log on.
//
// The domain has no meaning to PAM and is not passed on. No session is
// opened and no credentials are set: the caller only learns whether the
// account may be used. The calling process keeps its identity. The call
// blocks for as long as the PAM stack takes (a failed attempt may be delayed
// by the stack's pam_faildelay).
class UserLogon : public UserAuthenticator {
public:
    static constexpr const char* kDefaultService = "login";

    explicit UserLogon(std::string pamService = kDefaultService);

    bool Authenticate(const std::string& userId, const std::string& domain, const std::string& password) override;

    const std::string& PamService() const { return pamService_; }

private:
    std::string pamService_;
};
