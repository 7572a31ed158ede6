// Logon through PAM with a real account made for the test.
#include "TestAccount.h"
#include "UserLogon.h"

#include <gtest/gtest.h>

#include <unistd.h>

TEST(UserLogon, UnknownAccountIsRefused)
{
    // The default stack, as the service uses it.
    UserLogon logon;
    // The default constructor picks the "login" service, so these cases go through the system's
    // usual stack rather than the account's own service.
    EXPECT_EQ(logon.PamService(), "login");
    // The name built from the process id names no account, and the empty name below is refused as
    // well, whatever the password.
    EXPECT_FALSE(logon.Authenticate("kivnosuch" + std::to_string(::getpid()), "", "password"));
    EXPECT_FALSE(logon.Authenticate("", "", "password"));
}

class UserLogonAccount : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every test of this fixture is skipped when the account could not be made, so the tests
        // below can rely on a real account and its own PAM service.
        if (!account.Ok())
            GTEST_SKIP() << "no test account: " << account.Reason();
    }

    TestAccount account;
};

TEST_F(UserLogonAccount, OnlyTheAccountsOwnPasswordLogsOn)
{
    UserLogon logon(account.PamService());
    const std::string& password = account.Password();
    struct Case {
        const char* what;
        std::string userId;
        std::string domain;
        std::string password;
        bool logsOn;
    };
    // The zero-byte case would log on if the password were cut at the zero byte. The last case
    // swaps the name's first four characters for "KIVT", so only their case differs, and it must
    // not log on.
    const Case cases[] = {
        {"right password", account.Name(), "", password, true},
        {"a domain changes nothing", account.Name(), "WORKGROUP", password, true},
        {"wrong password", account.Name(), "", password + "x", false},
        {"password cut short", account.Name(), "", password.substr(0, password.size() - 1), false},
        {"empty password", account.Name(), "", "", false},
        {"password with a zero byte", account.Name(), "", password + std::string(1, '\0') + "x", false},
        {"name in other case", "KIVT" + account.Name().substr(4), "", password, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(logon.Authenticate(c.userId, c.domain, c.password), c.logsOn) << c.what;
}

TEST_F(UserLogonAccount, DefaultStackLogsTheAccountOn)
{
    EXPECT_TRUE(UserLogon().Authenticate(account.Name(), "", account.Password()));
}

TEST_F(UserLogonAccount, ExpiredPasswordIsRefused)
{
    UserLogon logon(account.PamService());
    // Logging on first shows the password works, so the refusal below comes from the expiry alone.
    ASSERT_TRUE(logon.Authenticate(account.Name(), "", account.Password()));
    ASSERT_TRUE(account.ExpirePassword());
    // The password still matches, but the account must change it first:
    // nobody is there to answer that question.
    EXPECT_FALSE(logon.Authenticate(account.Name(), "", account.Password()));
}

TEST_F(UserLogonAccount, LockedAccountIsRefused)
{
    UserLogon logon(account.PamService());
    // The password stays right; only the lock makes the logon fail.
    ASSERT_TRUE(account.Lock());
    EXPECT_FALSE(logon.Authenticate(account.Name(), "", account.Password()));
}
