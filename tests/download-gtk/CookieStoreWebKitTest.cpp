// Cookies stored through the desktop port's store live in the web view's
// network session: WebKit gives them back, and the web view sends them.

#include "ports/gtk/CookieStoreWebKit.h"
#include "ports/gtk/MainQueue.h"
#include "tests/download/TestServer.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <unistd.h>

using namespace calvento;
using calvento::gtk::GObjectPtr;

namespace {

// Runs the main loop until done() holds or the time is up.
bool iterateUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The iteration below blocks until an event arrives. This timer does nothing but wake it every
    // 50 ms, so that done() and the deadline are checked even when nothing else happens.
    guint tick = g_timeout_add(50, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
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
    // The handler runs on a thread of the server, so the string it shares with the test needs a
    // lock.
    std::mutex mutex;
    std::string seenCookie;
    std::atomic<bool> seen { false };
    server.server.Get("/page", [&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(mutex);
            seenCookie = req.get_header_value("Cookie");
        }
        // Set after the cookie is stored, so whoever sees the flag finds the string filled in.
        seen = true;
        res.set_content("<html><body>page</body></html>", "text/html");
    });

    auto session = GObjectPtr<WebKitNetworkSession>::adopt(webkit_network_session_new_ephemeral());
    auto mainQueue = std::make_shared<gtk::MainQueue>();
    gtk::WebKitCookieStore store(session.get(), mainQueue);

    std::string url = server.url("/page");
    // The second cookie names a domain that is not the server's, so it must appear neither in the
    // store's answer nor in the request.
    store.setCookies(url, { "shared=42; Path=/", "foreign=1; Domain=example.com; Path=/" });

    // Stays empty until the callback runs, which tells "no answer yet" from an answer without
    // cookies.
    std::optional<std::vector<platform::Cookie>> read;
    store.cookies(url, [&](std::vector<platform::Cookie> cookies) { read = std::move(cookies); });
    ASSERT_TRUE(iterateUntil([&] { return read.has_value(); })) << "WebKit did not answer";
    EXPECT_EQ(platform::cookieHeader(*read), "shared=42");

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session.get(), nullptr));
    // A new widget starts with a floating reference. No container takes this one, so the test
    // claims it and releases it at the end.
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
