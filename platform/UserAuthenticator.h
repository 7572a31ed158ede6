#pragma once

#include <string>

// Checks an account's password. The upgrade asks it before it starts the
// installer under that account; tests put a stand-in in its place where a
// real account must not be created.
class UserAuthenticator {
public:
    virtual ~UserAuthenticator() = default;

    // True when the account exists, the password is its own and the account
    // may be used now. The domain is for authenticators that know domains.
    // Implementations keep no copy of the password after the call.
    virtual bool Authenticate(const std::string& userId, const std::string& domain,
                              const std::string& password) = 0;
};
