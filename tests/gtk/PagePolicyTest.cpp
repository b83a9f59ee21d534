#include "ports/gtk/PagePolicy.h"

#include <gtest/gtest.h>

namespace calvento::gtk {
namespace {

// Where each URL goes is the page controller's (tests/bridge/PageControllerTest.cpp).

TEST(PagePolicy, UserScriptPatternsLeaveOutThePort)
{
    // The colons inside the brackets belong to the IPv6 host; just `:3000` after them is dropped.
    struct Case {
        const char* origin;
        const char* pattern;
    } cases[] = {
        { "app://localhost", "app://localhost/*" },
        { "http://127.0.0.1:5173", "http://127.0.0.1/*" },
        { "https://localhost", "https://localhost/*" },
        { "http://[::1]:3000", "http://[::1]/*" },
    };
    for (auto& c : cases)
        EXPECT_EQ(userScriptPattern(c.origin), c.pattern) << c.origin;
}

} // namespace
} // namespace calvento::gtk
