/*
 * Reads and writes the cookies of one WebKit network session for callers on any thread. Both calls
 * pack their arguments into a task for the main queue, where WebKit is then used. Setting cookies
 * reports nothing back; reading goes through WebKit's asynchronous call and ends in the caller's
 * handler.
 */
#include "ports/gtk/WebKitCookieStore.h"

#include "ports/gtk/GObjectPtr.h"

#include <libsoup/soup.h>

namespace calvento::gtk {

namespace {

struct UriDeleter {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};
struct CookieDeleter {
    void operator()(SoupCookie* cookie) const { soup_cookie_free(cookie); }
};

} // namespace

WebKitCookieStore::WebKitCookieStore(WebKitNetworkSession* session, std::shared_ptr<platform::TaskQueue> mainQueue)
    : m_session(GObjectPtr<WebKitNetworkSession>::retain(session))
    , m_mainQueue(std::move(mainQueue))
{
}

void WebKitCookieStore::setCookies(const std::string& url, const std::vector<std::string>& setCookieHeaders)
{
    // The task holds its own reference to the session and copies of the arguments, not `this`, so
    // it may run after the store is gone.
    m_mainQueue->post([session = m_session, url, headers = setCookieHeaders] {
        std::unique_ptr<GUri, UriDeleter> origin(g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr));
        // Without an origin no header can be checked, so a URL that does not parse drops them all
        // silently.
        if (!origin)
            return;
        auto* manager = webkit_network_session_get_cookie_manager(session.get());
        for (auto& header : headers) {
            // With the origin given, libsoup refuses a cookie for a domain the origin does not belong to.
            std::unique_ptr<SoupCookie, CookieDeleter> cookie(soup_cookie_parse(header.c_str(), origin.get()));
            // Null for a malformed or refused header; the others are still added. The manager
            // takes no ownership, so the cookie is freed each round.
            if (cookie)
                webkit_cookie_manager_add_cookie(manager, cookie.get(), nullptr, nullptr, nullptr);
        }
    });
}

void WebKitCookieStore::cookies(const std::string& url, CookiesHandler done)
{
    m_mainQueue->post([session = m_session, url, done = std::move(done)]() mutable {
        auto* manager = webkit_network_session_get_cookie_manager(session.get());
        // The C callback gets a single pointer, so the handler moves to the heap; the callback
        // takes it back into a unique_ptr, which frees it after the call.
        auto* pending = new CookiesHandler(std::move(done));
        webkit_cookie_manager_get_cookies(manager, url.c_str(), nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<CookiesHandler> handler(static_cast<CookiesHandler*>(data));
                // A failed read is no cookies.
                GErrorPtr error;
                GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, error.out());
                std::vector<platform::Cookie> out;
                for (GList* item = list; item; item = item->next) {
                    auto* cookie = static_cast<SoupCookie*>(item->data);
                    out.push_back({ soup_cookie_get_name(cookie), soup_cookie_get_value(cookie) });
                }
                // The finish call hands over both the list and its cookies; on failure the list is
                // null, which GLib treats as empty.
                g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
                (*handler)(std::move(out));
            },
            pending);
    });
}

} // namespace calvento::gtk
