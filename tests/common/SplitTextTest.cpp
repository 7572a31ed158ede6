/*
 * Checks that SplitText cuts at every separator, keeps empty and blank-padded fields, returns the
 * field count, and replaces whatever the output held.
 */
#include "SplitText.h"

#include <gtest/gtest.h>

namespace {

struct SplitCase {
    const char* text;
    std::vector<std::string> fields;
};

TEST(SplitText, CutsAtEverySeparatorKeepingEmptyFields)
{
    const SplitCase cases[] = {
        {"a,b,c", {"a", "b", "c"}},
        {"a,,b,", {"a", "", "b", ""}},
        {"", {""}},
        {"whole text", {"whole text"}},
        {",", {"", ""}},
        {" a , b ", {" a ", " b "}},
    };
    // The one vector is reused across cases, so each call must replace the earlier fields, not add
    // to them.
    std::vector<std::string> out{"stale"};
    for (const auto& c : cases) {
        EXPECT_EQ(SplitText(c.text, ',', out), static_cast<int>(c.fields.size())) << c.text;
        EXPECT_EQ(out, c.fields) << c.text;
    }
}

} // namespace
