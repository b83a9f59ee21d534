#pragma once

// What the application's web view lets its page do beyond the page itself:
//  - where the main frame may go. It stays on the application's origin;
//    another http(s) origin, a new window (target=_blank, window.open) and
//    mailto:, tel: and other schemes go to the desktop's default handler
//    (GIO's, which goes through the desktop portal when sandboxed) and the
//    page stays; a link to one of the bundle's own URL schemes reaches the
//    application as an opened URL ("appUrlOpen"); javascript:, data:, file:,
//    blob: and other main-frame documents are refused. Each refusal is one
//    bridge-log line.
//  - JavaScript dialogs, titled with the application's display name.
//  - developer keys: F5 / Ctrl+R reload and F12 / Ctrl+Shift+I open the web
//    inspector in a developer session; the inspector is otherwise off
//    unless the bundle's configuration enables it.
// Main thread only.

#include "bridge/Log.h"
#include "platform/Bundle.h"

#include <webkit/webkit.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace calvento::gtk {

struct PageSettings {
    std::string displayName;
    // The bundle's CFBundleURLTypes schemes, lower case.
    std::vector<std::string> appSchemes;
    // Hands a URL of one of those schemes to the application as opened.
    std::function<void(const std::string&)> openAppUrl;
    // Hands any other URL to the desktop; the default asks GIO.
    std::function<void(const std::string&)> openExternally;
    bool developerSession { false };
    bool inspector { false };
};

// The bundle's own URL schemes (CFBundleURLTypes), lower case.
std::vector<std::string> urlSchemesOf(const platform::Bundle& bundle);
// The configuration's top-level "webInspector": true lets `run` open the web
// inspector; end users get none otherwise.
bool inspectorEnabled(const std::filesystem::path& configuration);

// The user-script pattern that covers the origin's documents. WebKit's
// patterns have no port, so a dev server's is left out: every script given
// it checks the exact origin, port included, itself.
std::string userScriptPattern(std::string_view origin);

class PagePolicy {
public:
    enum class Verdict { Load, OpenExternally, DeliverToApp, Refuse };

    // Where a main-frame document or a new window for uri goes.
    static Verdict classify(std::string_view uri, std::string_view origin, const std::vector<std::string>& appSchemes);

    // token: the page's secret, which only the application's own scripts know.
    PagePolicy(WebKitWebView* view, const PageSettings& settings, std::string origin, std::string_view token,
        std::shared_ptr<Log> log);
    ~PagePolicy();
    PagePolicy(const PagePolicy&) = delete;
    PagePolicy& operator=(const PagePolicy&) = delete;

private:
    bool decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    bool showDialog(WebKitScriptDialog* dialog);
    bool key(guint keyval, GdkModifierType state);
    void act(Verdict verdict, const std::string& uri, std::string_view what);
    void onGuard(JSCValue* value);

    WebKitWebView* m_view;
    const PageSettings& m_settings;
    std::string m_origin;
    std::string m_token;
    std::shared_ptr<Log> m_log;
    WebKitUserContentManager* m_content { nullptr };
    GtkEventController* m_keys { nullptr };
};

} // namespace calvento::gtk
