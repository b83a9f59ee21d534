#pragma once

// The cookie store of the desktop port: the web view's own network session,
// so that cookies a download receives are sent with the web layer's
// requests and the other way round. WebKit is used on the main thread only;
// calls from other threads are posted there.

#include "platform/net/CookieStore.h"
#include "platform/TaskQueue.h"
#include "ports/gtk/GObjectPtr.h"

#include <webkit/webkit.h>

#include <memory>

namespace calvento::gtk {

class WebKitCookieStore final : public platform::CookieStore {
public:
    WebKitCookieStore(WebKitNetworkSession* session, std::shared_ptr<platform::TaskQueue> mainQueue);

    // Cookies the response's origin may not set (another domain) are dropped.
    void setCookies(const std::string& url, const std::vector<std::string>& setCookieHeaders) override;
    // Answers on the main thread.
    void cookies(const std::string& url, CookiesHandler done) override;

private:
    GObjectPtr<WebKitNetworkSession> m_session;
    std::shared_ptr<platform::TaskQueue> m_mainQueue;
};

} // namespace calvento::gtk
