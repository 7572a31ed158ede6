// "Enter Password" driven through its widgets, with a password and day-code
// constants from a KIV_Status.ini: which entries unlock, what Cancel
// answers, and that the entry does not stay in the box.
#include "AdminPassword.h"
#include "DialogDriver.h"
#include "KivInstance.h"
#include "mKIVPasswordDialog.h"

#include <QDialogButtonBox>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <ctime>
#include <string>

using namespace DialogDriver;

namespace {

const char kPassword[] = "Kiv-Admin 7";

// Day-code constants of the test's settings file.
constexpr long long kYearBits = 4, kYearWeight = 150, kMonthWeight = 110, kDayFactor = 7, kDayModulus = 31,
                    kMultiplier = 3;

// The day code computed here from the constants, for a date.
int ExpectedDayCode(int day, int month, int year)
{
    const long long years = year % (1LL << kYearBits);
    return static_cast<int>(
        ((years * kYearWeight + month * kMonthWeight + (day * kDayFactor) % kDayModulus) * kMultiplier) % 10000);
}

// Today's local date from the C library.
void Today(int& day, int& month, int& year)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    day = local.tm_mday;
    month = local.tm_mon + 1;
    year = local.tm_year + 1900;
}

class PasswordDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string hash = AdminPassword::Hash(kPassword);
        ASSERT_FALSE(hash.empty());
        ASSERT_EQ(hash.find(kPassword), std::string::npos);
        WriteWholeFile(iniPath, "[Admin]\nPasswordHash=" + hash + "\nDayCodeYearBits=" + std::to_string(kYearBits) +
                                    "\nDayCodeYearWeight=" + std::to_string(kYearWeight) +
                                    "\nDayCodeMonthWeight=" + std::to_string(kMonthWeight) +
                                    "\nDayCodeDayFactor=" + std::to_string(kDayFactor) +
                                    "\nDayCodeDayModulus=" + std::to_string(kDayModulus) +
                                    "\nDayCodeMultiplier=" + std::to_string(kMultiplier) + "\n");
        password = AdminPassword::Read(iniPath);
        ASSERT_TRUE(password.HasPassword());
        ASSERT_TRUE(password.HasDayCode());
    }

    // Types `entry` into a fresh dialog and presses `button`; the answer.
    bool Enter(const QString& entry, QDialogButtonBox::StandardButton button = QDialogButtonBox::Ok)
    {
        mKIVPasswordDialog dialog(password);
        QLineEdit* box = Child<QLineEdit>(dialog, "passwordEdit");
        const auto* buttons = Child<QDialogButtonBox>(dialog, "buttonBox");
        if (!box || !buttons)
            return false;
        dialog.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        EXPECT_EQ(dialog.focusWidget(), box);
        TypeInto(box, entry);
        EXPECT_EQ(box->text(), entry);
        if (!entry.isEmpty()) {
            EXPECT_NE(box->displayText(), entry) << "the typed characters show";
        }
        Click(buttons, button);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_TRUE(box->text().isEmpty()) << "the entry stays in the box";
        return dialog.accepted();
    }

    TempFolder folder;
    const std::string iniPath = folder.Path() + "/KIV_Status.ini";
    AdminPassword password;
};

TEST_F(PasswordDialogTest, AcceptsThePasswordAndTodaysDayCode)
{
    int day = 0, month = 0, year = 0;
    Today(day, month, year);
    const int code = ExpectedDayCode(day, month, year);
    ASSERT_EQ(password.DayCode(day, month, year), code);
    // An entry without digits reads as 0, which these constants never give.
    ASSERT_NE(code, 0);
    const QString today = QString::number(code);
    const QString other = QString::number((code + 1) % 10000);

    struct Case {
        QString entry;
        bool accepted;
    };
    const Case cases[] = {
        {kPassword, true},
        {"kiv-admin 7", false},
        {"KIV-ADMIN 7", false},
        {"Kiv-Admin 7 ", false},
        {" Kiv-Admin 7", false},
        {"Kiv-Admin", false},
        {"", false},
        {today, true},
        {"   " + today + " today", true},
        {"+" + today, true},
        {"0" + today + "x", true},
        {other, false},
        {"x" + today, false},
    };
    for (const Case& c : cases) {
        // Around midnight the day code may change between the two reads.
        int dayNow = 0, monthNow = 0, yearNow = 0;
        Today(dayNow, monthNow, yearNow);
        if (dayNow != day)
            GTEST_SKIP() << "the date changed during the test";
        EXPECT_EQ(Enter(c.entry), c.accepted) << "entry \"" << c.entry.toStdString() << "\"";
    }
}

TEST_F(PasswordDialogTest, CancelRefusesEvenThePassword)
{
    EXPECT_FALSE(Enter(kPassword, QDialogButtonBox::Cancel));
}

// The dialog answers only its own OK: a later dialog starts refused.
TEST_F(PasswordDialogTest, EveryDialogStartsRefused)
{
    mKIVPasswordDialog dialog(password);
    EXPECT_FALSE(dialog.accepted());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Enter Password"));
    const auto* buttons = Child<QDialogButtonBox>(dialog, "buttonBox");
    ASSERT_TRUE(buttons);
    EXPECT_TRUE(buttons->button(QDialogButtonBox::Ok)->isDefault());
}

// Without a password or day code set up nothing unlocks, not even an empty
// entry or a 0.
TEST(PasswordDialogUnconfigured, RefusesEverything)
{
    const AdminPassword none;
    for (const QString& entry : {QString(), QStringLiteral("0"), QStringLiteral("Kiv-Admin 7")}) {
        mKIVPasswordDialog dialog(none);
        QLineEdit* box = Child<QLineEdit>(dialog, "passwordEdit");
        ASSERT_TRUE(box);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        TypeInto(box, entry);
        QTest::keyClick(box, Qt::Key_Return);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_FALSE(dialog.accepted()) << "entry \"" << entry.toStdString() << "\"";
    }
}

TEST_F(PasswordDialogTest, Screenshot)
{
    mKIVPasswordDialog dialog(password);
    QLineEdit* box = Child<QLineEdit>(dialog, "passwordEdit");
    ASSERT_TRUE(box);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    TypeInto(box, "secret");
    SaveScreenshot(dialog, "PasswordDialog.png");
    dialog.reject();
}

} // namespace
