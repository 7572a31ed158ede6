// The Linux layers behind the service host: kernel object names, the
// instance lock, the stop event and the systemd unit text.
#include "InstanceLock.h"
#include "KernelObjectName.h"
#include "StopEvent.h"
#include "SystemdService.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <unistd.h>

using ::testing::HasSubstr;

namespace {

std::string FreshName(const char* stem)
{
    static std::atomic<int> counter{0};
    return std::string(stem) + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

TEST(KernelObjectName, KeepsPlainNamesAndEncodesEverythingElse)
{
    struct Case {
        std::string name;
        std::string encoded;
    } const cases[] = {
        {"KIV", "KIV"},
        {"KIV_2.test-a", "KIV_2.test-a"},
        {"a/b", "a%2Fb"},
        {"..", "%2E."},
        {".hidden", "%2Ehidden"},
        {"sp ace%", "sp%20ace%25"},
        {std::string("\xff\x01", 2), "%FF%01"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EncodeKernelObjectName(c.name), c.encoded) << c.name;
    // Names that differ stay different even where one holds the escape.
    EXPECT_NE(EncodeKernelObjectName("a/b"), EncodeKernelObjectName("a%2Fb"));
}

TEST(InstanceLock, OneHolderPerNameAndFreeAgainAfterRelease)
{
    const std::string name = FreshName("LockTest");
    InstanceLock first;
    ASSERT_FALSE(first.Claim(name));
    EXPECT_TRUE(first.IsHeld());

    InstanceLock second;
    EXPECT_EQ(second.Claim(name), std::errc::resource_unavailable_try_again);
    EXPECT_FALSE(second.IsHeld());

    InstanceLock other;
    EXPECT_FALSE(other.Claim(name + "-other"));

    first = InstanceLock(); // released
    EXPECT_FALSE(second.Claim(name));
}

TEST(StopEvent, RequestFromOutsideIsSeenAndStaysSeen)
{
    const std::string name = FreshName("StopTest");
    EXPECT_FALSE(StopEvent::Signal(name)); // nobody has made the event yet
    {
        StopEvent event;
        ASSERT_FALSE(event.Create(name));
        EXPECT_FALSE(event.IsSet());
        EXPECT_TRUE(StopEvent::Signal(name));
        EXPECT_TRUE(event.IsSet());
        EXPECT_TRUE(event.IsSet()); // a manual-reset event stays set
    }
    // The owner removed the event when it went.
    EXPECT_FALSE(StopEvent::Signal(name));
}

TEST(StopEvent, RequestLeftOverFromAnEarlierRunIsCleared)
{
    const std::string name = FreshName("StaleTest");
    StopEvent crashed;
    ASSERT_FALSE(crashed.Create(name));
    StopEvent::Signal(name);
    StopEvent::Signal(name);
    // The next instance takes the event over without seeing those requests.
    StopEvent next;
    ASSERT_FALSE(next.Create(name));
    EXPECT_FALSE(next.IsSet());
    next.Set();
    EXPECT_TRUE(next.IsSet());
}

TEST(SystemdUnit, QuotesTheProgramPathAndDescription)
{
    const std::string text = SystemdService::UnitText("Line %i\nExecStart=/bin/evil", "/opt/my kiv/\"K$IV%\\");
    EXPECT_THAT(text, HasSubstr("\nDescription=Line %%i ExecStart=/bin/evil\n"));
    EXPECT_THAT(text, HasSubstr("\nExecStart=\"/opt/my kiv/\\\"K$$IV%%\\\\\"\n"));
    // Exactly one ExecStart line, whatever the display name holds.
    std::size_t count = 0;
    for (std::size_t at = 0; (at = text.find("\nExecStart=", at)) != std::string::npos; ++at)
        ++count;
    EXPECT_EQ(count, 1u);
    EXPECT_THAT(text, HasSubstr("\nType=notify\n"));
    EXPECT_THAT(text, HasSubstr("\nKillMode=process\n"));
}

TEST(SystemdUnit, AcceptsOnlyUnitNameCharacters)
{
    struct Case {
        std::string name;
        bool valid;
    } const cases[] = {
        {"KIV", true},      {"KIV-2_a.b:c", true}, {"", false},           {"a b", false},
        {"a/b", false},     {"../x", false},       {"x\n", false},        {std::string(247, 'a'), true},
        {std::string(248, 'a'), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SystemdService::IsValidUnitStem(c.name), c.valid) << c.name;
}

} // namespace
