// Cookies stored through the desktop port's store live in the web view's
// network session: WebKit gives them back, and the web view sends them.

#include "ports/gtk/BridgeViewController.h"
#include "ports/gtk/WebKitCookieStore.h"
#include "ports/gtk/MainQueue.h"
#include "tests/download/TestServer.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <unistd.h>

using namespace calvento;
using calvento::gtk::GObjectPtr;

namespace {

// Runs the main loop until done() holds or the time is up.
bool iterateUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Keeps the blocking iteration from sleeping past the deadline: without a regular wake-up, a
    // quiet main loop would never return to the condition.
    guint tick = g_timeout_add(50, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    // Asked once more after the loop, so a result that arrives with the last iteration still
    // counts.
    return done();
}

} // namespace

TEST(CookieStoreWebKitTest, CookiesReachTheWebViewsSessionAndItsRequests)
{
    // WebKit's sandbox cannot start as root.
    if (geteuid() == 0)
        setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    ASSERT_TRUE(gtk_init_check()) << "needs a display";

    calvento::testing::TestServer server;
    std::mutex mutex;
    std::string seenCookie;
    // Atomic because the server's thread sets it while the main thread polls it between
    // iterations.
    std::atomic<bool> seen { false };
    server.server.Get("/page", [&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(mutex);
            seenCookie = req.get_header_value("Cookie");
        }
        seen = true;
        res.set_content("<html><body>page</body></html>", "text/html");
    });

    // An ephemeral session keeps its cookies in memory, so nothing from an earlier run can show up
    // in the comparison.
    auto session = GObjectPtr<WebKitNetworkSession>::adopt(webkit_network_session_new_ephemeral());
    auto mainQueue = std::make_shared<gtk::MainQueue>();
    gtk::WebKitCookieStore store(session.get(), mainQueue);

    std::string url = server.url("/page");
    store.setCookies(url, { "shared=42; Path=/", "foreign=1; Domain=example.com; Path=/" });

    std::optional<std::vector<platform::Cookie>> read;
    store.cookies(url, [&](std::vector<platform::Cookie> cookies) { read = std::move(cookies); });
    ASSERT_TRUE(iterateUntil([&] { return read.has_value(); })) << "WebKit did not answer";
    EXPECT_EQ(platform::cookieHeader(*read), "shared=42");

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session.get(), nullptr));
    // Turns the floating reference into one the test owns, matched by the unref below.
    g_object_ref_sink(view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
    ASSERT_TRUE(iterateUntil([&] { return seen.load(); })) << "the web view never asked";
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(seenCookie, "shared=42");
    }
    g_object_unref(view);
    server.stop();
}

// A cookie with a lifetime that one run's web environment stores is there for
// the next run's, as the program makes it on the same container.
TEST(CookieStoreWebKitTest, LastingCookiesOutliveTheWebEnvironment)
{
    if (geteuid() == 0)
        setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    ASSERT_TRUE(gtk_init_check()) << "needs a display";
    char tmpl[] = "/tmp/calvento-cookies-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::filesystem::path root(tmpl);
    auto container = std::make_shared<platform::Container>(root / "container");
    auto mapping = std::make_shared<WebUrlMapping>(root / "public", container);
    auto log = std::make_shared<Log>();
    auto mainQueue = std::make_shared<gtk::MainQueue>();
    const std::string url = "https://calvento.test/account";

    // Builds a new store on the given session, so the answer comes from the session and not from
    // something the writing store remembers.
    auto readBack = [&](gtk::WebEnvironment& web) {
        gtk::WebKitCookieStore store(web.session(), mainQueue);
        std::optional<std::vector<platform::Cookie>> read;
        store.cookies(url, [&](std::vector<platform::Cookie> cookies) { read = std::move(cookies); });
        EXPECT_TRUE(iterateUntil([&] { return read.has_value(); })) << "WebKit did not answer";
        // A timeout gives a text that no expected header equals, so the test fails with a readable
        // message instead of reading an empty optional.
        return read ? platform::cookieHeader(*read) : std::string("(no answer)");
    };
    {
        // Both objects end with this block, the store before the environment whose session it
        // uses, and the first environment is gone before the second opens the same folder.
        gtk::WebEnvironment first(mapping, log, root / "web");
        gtk::WebKitCookieStore store(first.session(), mainQueue);
        // Max-Age gives the first cookie an hour to live. The second has no lifetime and ends with
        // its session. Both are Secure, which suits the https address; no page is loaded from it.
        store.setCookies(url, { "kept=1; Path=/; Max-Age=3600; Secure", "gone=1; Path=/; Secure" });
        // While the first environment lives both cookies are there, so the missing one below was
        // lost between the runs and not refused at the start.
        EXPECT_EQ(readBack(first), "kept=1; gone=1");
    }
    gtk::WebEnvironment second(mapping, log, root / "web");
    EXPECT_EQ(readBack(second), "kept=1") << "a lasting cookie comes back, a session cookie does not";
    std::error_code ec;
    // With an error code the removal does not throw, so a failed clean-up cannot fail the test.
    std::filesystem::remove_all(root, ec);
}
