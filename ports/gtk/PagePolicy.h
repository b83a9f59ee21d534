#pragma once

// What the application's web view lets its page do beyond the page itself:
//  - where its navigations go, as the page controller (bridge/PageController.h)
//    decides from what WebKit tells of each: the navigation action, before
//    anything is requested, and the main frame's response. Hand-overs go to
//    the desktop's default handler (GIO's, which goes through the desktop
//    portal when sandboxed) or reach the application as an opened URL.
//  - JavaScript dialogs, titled with the application's display name.
//  - developer keys: F5 / Ctrl+R reload and F12 / Ctrl+Shift+I open the web
//    inspector in a developer session; the inspector is otherwise off
//    unless the bundle's configuration enables it.
// Main thread only.

#include "bridge/Log.h"
#include "bridge/PageController.h"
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
    // A main-frame document of the application's origin that could not be
    // shown: its URL, why, and whether the server never answered.
    enum class Failure { NoAnswer, Error };
    using PageFailed = std::function<void(const std::string& url, const std::string& reason, Failure failure)>;

    PagePolicy(WebKitWebView* view, const PageSettings& settings, PageController& controller, std::shared_ptr<Log> log,
        PageFailed pageFailed);
    ~PagePolicy();
    PagePolicy(const PagePolicy&) = delete;
    PagePolicy& operator=(const PagePolicy&) = delete;

private:
    bool decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    bool showDialog(WebKitScriptDialog* dialog);
    bool key(guint keyval, GdkModifierType state);
    bool decideResponse(WebKitResponsePolicyDecision* response);
    // Carries out a decision; true when the page's navigation goes ahead.
    bool act(const NavigationDecision& decision, const std::string& uri);
    void onGuard(JSCValue* value);
    bool loadFailed(const char* uri, GError* error);
    // Holds the decision while the page says whether one of its frame
    // elements names the URL, then decides with the frame.
    void findFrame(WebKitPolicyDecision* decision, const NavigationRequest& request);

    WebKitWebView* m_view;
    const PageSettings& m_settings;
    PageController& m_controller;
    std::shared_ptr<Log> m_log;
    PageFailed m_pageFailed;
    WebKitUserContentManager* m_content { nullptr };
    GtkEventController* m_keys { nullptr };
    GtkEventController* m_clicks { nullptr };
    // Clicks and key presses seen in the view: a gesture spends one.
    uint64_t m_userInput { 0 };
    // What a pending frame query checks before it uses this.
    std::shared_ptr<bool> m_alive { std::make_shared<bool>(true) };
};

} // namespace calvento::gtk
