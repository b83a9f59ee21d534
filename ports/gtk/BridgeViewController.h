#pragma once

// The bridge view controller: a WebKit web view that loads the bundle's
// public/index.html from app://localhost/, with the bridge's web half
// injected at document start into the application's own top frame. It is
// the bridge's web host: messages from the page go to Bridge::receive and
// answers and events come back through sendToWeb, on the main thread.
//
// Other pieces that present widgets over the web layer (share sheet, in-app
// browser) reach the window through webView() and gtk_widget_get_root(), or
// the window's overlay through ports/gtk/GtkViews.h.

#include "bridge/Bridge.h"
#include "bridge/PageController.h"
#include "bridge/WebUrlMapping.h"
#include "platform/presentation/View.h"
#include "ports/gtk/AppScheme.h"
#include "ports/gtk/GObjectPtr.h"
#include "ports/gtk/PagePolicy.h"

#include <webkit/webkit.h>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace calvento::gtk {

// The web context and network session shared by the application's web views;
// the session keeps its data, cookies included, under the data directory.
class WebEnvironment {
public:
    WebEnvironment(std::shared_ptr<WebUrlMapping> mapping, std::shared_ptr<Log> log,
        const std::filesystem::path& dataDirectory);
    ~WebEnvironment();
    WebEnvironment(const WebEnvironment&) = delete;
    WebEnvironment& operator=(const WebEnvironment&) = delete;

    WebKitWebContext* context() const { return m_context.get(); }
    WebKitNetworkSession* session() const { return m_session.get(); }
    const AppScheme& scheme() const { return m_scheme; }
    AppScheme& scheme() { return m_scheme; }
    // Where WebKit keeps the compiled content rules of the scheme.
    const std::filesystem::path& contentRules() const { return m_contentRules; }
    const std::shared_ptr<WebUrlMapping>& mapping() const { return m_mapping; }
    // The one origin whose top-frame documents get the bridge: app://localhost,
    // or a loopback dev server's in a developer session. Compared exactly.
    const std::string& applicationOrigin() const { return m_origin; }
    // Navigation, dialogs and developer keys of the application's web views.
    PageSettings& pageSettings() { return m_page; }
    const std::shared_ptr<Log>& log() const { return m_log; }
    void setApplicationOrigin(std::string origin)
    {
        m_scheme.setApplicationOrigin(origin);
        m_origin = std::move(origin);
    }

private:
    std::shared_ptr<WebUrlMapping> m_mapping;
    std::shared_ptr<Log> m_log;
    AppScheme m_scheme;
    std::string m_origin { WebUrlMapping::kOrigin };
    std::filesystem::path m_contentRules;
    PageSettings m_page;
    GObjectPtr<WebKitWebContext> m_context;
    GObjectPtr<WebKitNetworkSession> m_session;
};

class BridgeViewController final : public platform::ContentViewController, public WebHost {
public:
    BridgeViewController(std::shared_ptr<Bridge> bridge, WebEnvironment& environment, std::string startUrl);
    ~BridgeViewController() override;

    std::shared_ptr<platform::View> view() override { return m_view; }
    std::optional<platform::Rect> viewBounds() const override;
    WebKitWebView* webView() const { return WEBKIT_WEB_VIEW(m_webView.get()); }

    // WebHost. Messages go to the page in order; only a few scripts (and a
    // few MiB) are in the page at a time, the rest wait here until the page
    // has run those.
    void sendToWeb(std::string message, Delivery delivery) override;
    // WebHost. The read goes to the web process module when it takes it.
    void readInPage(std::string callId, PageRead read, PageReadDone done) override;

    // The script injected into the page, for tests and the benchmark.
    static std::string userScriptSource(const Value& serviceTable, std::string_view token,
        const std::vector<std::string>& containerRoots, std::string_view origin = WebUrlMapping::kOrigin);

private:
    void onMessage(JSCValue* value);
    void onConsole(JSCValue* value);
    void onLoadChanged(WebKitLoadEvent event);
    void onWebProcessTerminated(WebKitWebProcessTerminationReason reason);
    void pageFailed(const std::string& url, const std::string& reason, PagePolicy::Failure failure);
    // The shell's own page in the application's place, with no bridge: a
    // heading, one sentence and, given a URL, a Reload button that loads it.
    void showShellPage(const std::string& sentence, const std::string& reloadUrl);
    void leaveShellPage();
    void pageWentAway();
    bool onUserMessage(WebKitUserMessage* message);
    bool pageIsOurs() const;
    struct Script {
        std::string text;
        std::vector<Delivery> deliveries;
        // The text is one large message, handed to the page as an argument.
        bool argument { false };
    };
    // Shared with the scripts in the page, which may finish after this is gone.
    struct PageState {
        BridgeViewController* controller;
        uint64_t document { 0 };
    };
    struct InPage;
    static void scriptRan(GObject* view, GAsyncResult* result, gpointer data);
    void enqueue(Script script);
    void sendAsArguments(std::string message, InPage* inPage);
    void sendWaiting();
    void scriptDone(uint64_t document, size_t bytes, bool argument);
    void askForCollection();
    static void collectionAnswered(GObject* view, GAsyncResult* result, gpointer data);
    void flushToWeb();
    struct ReadOffer;
    static void readChunksAnswered(GObject* view, GAsyncResult* result, gpointer data);
    void chunksEnded(GVariant* parameters);
    void endPageReads();

    std::shared_ptr<Bridge> m_bridge;
    WebEnvironment& m_environment;
    std::string m_token;
    // Stands in a large message for its one large string, which goes apart.
    std::string m_standIn;
    GObjectPtr<WebKitUserContentManager> m_content;
    GObjectPtr<GtkWidget> m_webView;
    std::shared_ptr<platform::View> m_view;
    std::unique_ptr<PageController> m_controller;
    std::unique_ptr<PagePolicy> m_policy;
    // The last application page that showed, for a way back.
    std::string m_lastPage;
    bool m_shellPage { false };
    // A dev server that does not answer is asked again every few seconds.
    std::string m_retryUrl;
    guint m_retrySource { 0 };
    // Small messages of one main-loop turn, sent to the page as one script.
    std::string m_batch;
    std::vector<Delivery> m_batchDeliveries;
    guint m_flushSource { 0 };
    // Scripts waiting for room in the page, in order, and what is in it.
    std::deque<Script> m_waiting;
    size_t m_scriptsInPage { 0 };
    size_t m_largeInPage { 0 }; // of them, large messages sent as arguments
    size_t m_bytesInPage { 0 };
    // Bytes of large messages the page has taken since its heap was last
    // collected on request (askForCollection).
    size_t m_takenSinceCollection { 0 };
    bool m_collectionAsked { false };
    bool m_collectorMissing { false };
    std::shared_ptr<PageState> m_page;
    // Chunked reads of the current document that the web process module
    // took, by call id, and endings that came before the module's yes.
    std::map<std::string, PageReadDone> m_pageReads;
    std::map<std::string, PageReadEnd> m_endedEarly;
    bool m_pageReadsMissing { false };
    // The page is loaded again after a crash of its web process, but not
    // without end when it crashes as it loads.
    std::string m_startUrl;
};

} // namespace calvento::gtk
