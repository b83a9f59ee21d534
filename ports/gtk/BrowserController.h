#pragma once

// The in-app browser on the desktop: a WebKit web view of its own in an
// ephemeral network session (no cookies, storage or cache shared with the
// web layer, and no bridge in its pages), under a toolbar with Done, back
// and forward, the page title and its address. The toolbar takes the
// preferred tint when there is one. From the keyboard: the focus starts on
// Done, Tab goes on to back and forward, and Escape closes the browser.

#include "platform/presentation/InAppBrowser.h"
#include "ports/gtk/GObjectPtr.h"
#include "ports/gtk/Presentable.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace calvento::gtk {

class BrowserController final : public platform::InAppBrowser, public Presentable {
public:
    explicit BrowserController(std::string url) : InAppBrowser(std::move(url)) { }
    ~BrowserController() override;

    GtkWidget* presentedWidget() override;
    GtkWidget* initialFocus() override { return m_done; }
    std::optional<platform::Rect> viewBounds() const override;

    WebKitWebView* webView() const { return m_webView; }

private:
    void build();
    void applyTint();
    void update();
    void loadChanged(WebKitLoadEvent event);

    GObjectPtr<GtkWidget> m_root;
    GObjectPtr<WebKitNetworkSession> m_session;
    WebKitWebView* m_webView { nullptr }; // children of m_root
    GtkWidget* m_toolbar { nullptr };
    GtkWidget* m_done { nullptr };
    GtkWidget* m_back { nullptr };
    GtkWidget* m_forward { nullptr };
    GtkEventController* m_keys { nullptr };
    GtkWidget* m_title { nullptr };
    GtkWidget* m_address { nullptr };
    bool m_loadFailed { false };
};

} // namespace calvento::gtk
