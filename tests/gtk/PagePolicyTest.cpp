/*
 * Feeds fixed tables of URLs and origins to the page policy's classifier and to the user script
 * pattern builder, and compares the answers with the expected ones. The rows share no state, and a
 * mismatch prints its URL or origin while the loop goes on, so one run shows every row that broke.
 */
#include "ports/gtk/PagePolicy.h"

#include <gtest/gtest.h>

namespace calvento::gtk {
namespace {

using Verdict = PagePolicy::Verdict;

TEST(PagePolicy, WhereEachUrlGoes)
{
    // The app's own scheme in lower case. The rows also spell it "Calvento-E2E" and leave out the
    // slashes, and expect delivery to the app both times.
    const std::vector<std::string> schemes { "calvento-e2e" };
    struct Case {
        const char* uri;
        const char* origin;
        Verdict verdict;
    } cases[] = {
        { "app://localhost/", "app://localhost", Verdict::Load },
        { "app://localhost/deep/route?x#y", "app://localhost", Verdict::Load },
        { "app://localhost", "app://localhost", Verdict::Load },
        { "app://localhostile/", "app://localhost", Verdict::Refuse },
        { "app://files/Documents/a.html", "app://localhost", Verdict::Refuse },
        { "https://example.com/", "app://localhost", Verdict::OpenExternally },
        { "HTTP://example.com/", "app://localhost", Verdict::OpenExternally },
        { "mailto:someone@example.com", "app://localhost", Verdict::OpenExternally },
        { "tel:+4912345", "app://localhost", Verdict::OpenExternally },
        { "calvento-e2e://route", "app://localhost", Verdict::DeliverToApp },
        { "Calvento-E2E:route", "app://localhost", Verdict::DeliverToApp },
        { "javascript:alert(1)", "app://localhost", Verdict::Refuse },
        { "JavaScript:alert(1)", "app://localhost", Verdict::Refuse },
        { "data:text/html,<p>", "app://localhost", Verdict::Refuse },
        { "file:///etc/passwd", "app://localhost", Verdict::Refuse },
        { "blob:app://localhost/1234", "app://localhost", Verdict::Refuse },
        { "about:blank", "app://localhost", Verdict::Refuse },
        { "not a url", "app://localhost", Verdict::Refuse },
        // A developer session's origin is exact: another port is another origin.
        { "http://127.0.0.1:5173/", "http://127.0.0.1:5173", Verdict::Load },
        { "http://127.0.0.1:5174/", "http://127.0.0.1:5173", Verdict::OpenExternally },
        { "http://127.0.0.1:51730/", "http://127.0.0.1:5173", Verdict::OpenExternally },
        { "app://localhost/", "http://127.0.0.1:5173", Verdict::Refuse },
    };
    for (auto& c : cases)
        EXPECT_EQ(PagePolicy::classify(c.uri, c.origin, schemes), c.verdict) << c.uri << " from " << c.origin;
}

TEST(PagePolicy, UserScriptPatternsLeaveOutThePort)
{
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
