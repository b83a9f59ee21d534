#include "ports/gtk/BridgeViewController.h"

#include "base/Json.h"
#include "base/TextBuffer.h"
#include "ports/distribution/InstallLayout.h"
#include "ports/glib/Translations.h"
#include "ports/gtk/GtkViews.h"
#include "ports/gtk/webprocess/Messages.h"

#include <gio/gunixfdlist.h>

#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <filesystem>
#include <malloc.h>
#include <random>
#include <unistd.h>
#include <utility>

namespace calvento::gtk {

using glib::tr;
using glib::translatedWith;

extern const char kBridgeScript[];

namespace {

constexpr std::string_view kConfigPlaceholder = "/*@CALVENTO_CONFIG@*/ null";
constexpr std::string_view kReceivePrefix = "__calventoBridge.receive(";
constexpr std::string_view kReceiveSuffix = ");";
// A large message batched with others goes in as a string for JSON.parse
// instead (one that goes alone is an argument, see sendAsArguments): JavaScriptCore
// compiles a large object literal as code (about 200 ms for 1.5 MB of
// records, 100 ms for 120 KB of small objects), while JSON.parse reads it in
// a tenth of that. Small ones stay literals, which its literal parser reads
// at once.
constexpr size_t kParsedMessageSize = 16 << 10;
constexpr std::string_view kParsePrefix = "__calventoBridge.receive(JSON.parse('";
constexpr std::string_view kParseSuffix = "'));";
using webprocess::kCollect;
using webprocess::kOpenFile;
// The page's heap is collected (mostly its young objects) after it has taken
// this much in large messages (chunks of a read, large answers and events),
// so that the strings it dropped are freed now, not after the next 48 MiB or
// so: about 20 chunk sizes stay in the web process during a long read in
// 1 MiB chunks instead of 100 to 400, for a few milliseconds per collection
// (see the web process extension).
constexpr size_t kCollectAfterBytes = 2 << 20;
// Messages up to this size wait for the end of the main-loop turn and go to
// the page together; a larger one goes at once.
constexpr size_t kBatchedMessageLimit = 64 << 10;
// What the page is given before it has run it: a few MiB, in a few large
// messages and a bounded number of scripts. Beyond that, messages wait in
// this process, so that a page that stops taking them (a listener that
// blocks, a burst of events) cannot make the web process hold them all.
// Three 1 MiB chunks of a read fit, so that reading and delivery overlap; a
// single larger message goes alone. Scripts of small answers are not held
// to the large messages' count: a page busy making thousands of calls would
// otherwise find most of their answers still here when it is done, and wait
// a round trip more for them.
constexpr size_t kLargeMessagesInPage = 4;
constexpr size_t kScriptsInPage = 64;
constexpr size_t kBytesInPage = 8 << 20;
// Small scripts waiting for room are joined up to this size.
constexpr size_t kJoinedScriptLimit = 1 << 20;

// A small message goes in as a literal, unless a member is named
// "__proto__": in an object literal that sets the object's prototype
// instead of making a member, where JSON.parse makes the member.
bool readsAsLiteral(std::string_view message)
{
    return message.size() < kParsedMessageSize && message.find("\"__proto__\"") == std::string_view::npos;
}

// Appends the call that hands a message to the page. One that does not
// read as a literal becomes the text of a single-quoted string literal for
// JSON.parse: JSON text has no raw
// line breaks (U+2028 and U+2029 are allowed in literals), so only the
// quote and the backslash need an escape.
void appendReceiveCall(std::string& script, std::string_view message)
{
    if (readsAsLiteral(message)) {
        script.reserve(script.size() + kReceivePrefix.size() + message.size() + kReceiveSuffix.size());
        script += kReceivePrefix;
        script += message;
        script += kReceiveSuffix;
        return;
    }
    script.reserve(script.size() + kParsePrefix.size() + message.size() + message.size() / 8 + kParseSuffix.size());
    script += kParsePrefix;
    size_t start = 0;
    for (size_t i = message.find_first_of("'\\"); i != std::string_view::npos; i = message.find_first_of("'\\", i + 1)) {
        script.append(message, start, i - start);
        script += '\\';
        script += message[i];
        start = i + 1;
    }
    script.append(message, start, std::string_view::npos);
    script += kParseSuffix;
}

// A small message as one script of its own: a move of the text, not a copy.
std::string wrapReceiveCall(std::string message)
{
    message.insert(0, kReceivePrefix);
    message += kReceiveSuffix;
    return message;
}

// The longest string value (not a key) in a JSON text without white space
// that holds no escape, as the range of its characters, quotes excluded;
// empty when there is none.
std::pair<size_t, size_t> longestPlainString(std::string_view json)
{
    std::pair<size_t, size_t> best { 0, 0 };
    const char* text = json.data();
    size_t size = json.size();
    for (size_t i = 0; i < size;) {
        auto* quote = static_cast<const char*>(memchr(text + i, '"', size - i));
        if (!quote)
            break;
        size_t begin = size_t(quote - text) + 1;
        size_t at = begin;
        bool escaped = false;
        size_t end = std::string_view::npos;
        while (at < size) {
            auto* close = static_cast<const char*>(memchr(text + at, '"', size - at));
            if (!close)
                break;
            size_t closeAt = size_t(close - text);
            auto* backslash = static_cast<const char*>(memchr(text + at, '\\', closeAt - at));
            if (!backslash) {
                end = closeAt;
                break;
            }
            escaped = true;
            at = size_t(backslash - text) + 2;
        }
        if (end == std::string_view::npos)
            break;
        bool key = end + 1 < size && text[end + 1] == ':';
        if (!escaped && !key && end - begin > best.second - best.first)
            best = { begin, end };
        i = end + 1;
    }
    return best;
}

// A GVariant string over [begin, end) of `text`, which it keeps; the byte
// at `end` must be the NUL that ends it.
GVariant* stringVariant(std::string text, size_t begin, size_t end)
{
    auto* owner = new std::string(std::move(text));
    return g_variant_new_from_data(G_VARIANT_TYPE_STRING, owner->data() + begin, end - begin + 1, TRUE,
        +[](gpointer p) { delete static_cast<std::string*>(p); }, owner);
}

std::string makeToken()
{
    std::random_device random;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 32; ++i)
        token += kHex[random() & 15];
    return token;
}

// A message's text as WebKit hands it over, without another copy.
struct JscText {
    explicit JscText(JSCValue* value)
        : text(value && jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr)
    {
    }
    ~JscText() { g_free(text); }
    JscText(const JscText&) = delete;
    JscText& operator=(const JscText&) = delete;
    std::string_view view() const { return text ? std::string_view(text) : std::string_view(); }
    // Whether the allocation holding the text reaches json::kParsePadding
    // bytes past its end; a large one usually does, being whole pages.
    bool padded(std::string_view part) const
    {
        if (!text)
            return false;
        size_t usable = malloc_usable_size(text);
        size_t end = size_t(part.data() + part.size() - text);
        return usable >= end + json::kParsePadding;
    }
    // The text handed on, narrowed to `part` of it: the bridge may keep a
    // large payload in it until the payload is written.
    TextBuffer release(std::string_view part)
    {
        size_t begin = size_t(part.data() - text);
        auto buffer = TextBuffer::adopt(std::exchange(text, nullptr), begin + part.size(), g_free);
        buffer.narrow(begin, part.size());
        return buffer;
    }

    char* text;
};

// UTF-16 units of UTF-8 text: one per character, two for one past U+FFFF.
// ASCII text (a payload's Base64) is told apart 16 bytes at a time.
size_t utf16Length(std::string_view text)
{
    const char* p = text.data();
    const char* end = p + text.size();
#ifdef __SSE2__
    while (end - p >= 64) {
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        for (int i = 1; i < 4; ++i)
            block = _mm_or_si128(block, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)));
        if (_mm_movemask_epi8(block))
            break;
        p += 64;
    }
#endif
    size_t units = size_t(p - text.data());
    for (; p < end; ++p) {
        auto c = static_cast<unsigned char>(*p);
        units += size_t((c & 0xC0) != 0x80) + size_t(c >= 0xF0);
    }
    return units;
}

// The string a call sent beside its text, from [text, key, string, length].
// WebKit's text of a string stops short at a NUL or a lone surrogate; such
// a string is read from its JSON form instead, as the options would have
// held it.
std::optional<Bridge::BesideString> besideString(JSCValue* array)
{
    auto key = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property_at_index(array, 1));
    auto string = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property_at_index(array, 2));
    auto length = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property_at_index(array, 3));
    if (!jsc_value_is_string(key.get()) || !jsc_value_is_string(string.get()) || !jsc_value_is_number(length.get()))
        return std::nullopt;
    JscText keyText(key.get());
    JscText text(string.get());
    auto view = text.view();
    if (double(utf16Length(view)) == jsc_value_to_double(length.get()))
        return Bridge::BesideString { std::string(keyText.view()), text.release(view) };
    GCharPtr json(jsc_value_to_json(string.get(), 0));
    auto parsed = json ? json::parse(json.get()) : Result<Value>(Error { "json", 0, "no JSON form" });
    if (!parsed.ok() || !parsed->isString())
        return std::nullopt;
    return Bridge::BesideString { std::string(keyText.view()), TextBuffer(std::move(*parsed->asString())) };
}

std::string oneLine(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

} // namespace

WebEnvironment::WebEnvironment(std::shared_ptr<WebUrlMapping> mapping, std::shared_ptr<Log> log,
    const std::filesystem::path& dataDirectory)
    : m_mapping(mapping)
    , m_log(log)
    , m_scheme(mapping, log)
{
    m_context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new());
    auto extensions = distribution::webProcessExtensionsDirectory();
    std::error_code ec;
    if (std::filesystem::is_directory(extensions, ec)) {
        webkit_web_context_set_web_process_extensions_directory(m_context.get(), extensions.c_str());
        log->info("web view: web process extension from " + extensions.string());
    } else
        log->info("web view: no web process extension in " + extensions.string()
            + "; large container files load through the URL scheme");
    m_scheme.registerOn(m_context.get());
    m_contentRules = dataDirectory / "content-rules";
    auto data = dataDirectory / "data";
    auto cache = dataDirectory / "cache";
    m_session = GObjectPtr<WebKitNetworkSession>::adopt(webkit_network_session_new(data.c_str(), cache.c_str()));
    // The web layer's cookies outlive a run, as a phone's web view keeps them;
    // WebKit otherwise holds them in memory only.
    auto cookies = data / "cookies.sqlite";
    std::filesystem::create_directories(data, ec);
    webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(m_session.get()),
        cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    // The application's pages download nothing on their own (an attachment,
    // <a download>): files reach the disk through Filesystem.downloadFile.
    // Cancelled before a destination is chosen, nothing is written.
    g_signal_connect(m_session.get(), "download-started",
        G_CALLBACK(+[](WebKitNetworkSession*, WebKitDownload* download, gpointer data) {
            auto* self = static_cast<WebEnvironment*>(data);
            const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
            std::string shown = uri ? std::string(uri).substr(0, 160) : "";
            self->m_log->warn("downloads: refused " + shown
                + ": the application's page downloads through Filesystem.downloadFile");
            webkit_download_cancel(download);
        }),
        this);
}

WebEnvironment::~WebEnvironment() { g_signal_handlers_disconnect_by_data(m_session.get(), this); }

std::string BridgeViewController::userScriptSource(const Value& serviceTable, std::string_view token,
    const std::vector<std::string>& containerRoots, std::string_view origin)
{
    Array roots;
    for (auto& r : containerRoots)
        roots.push_back(r);
    Object config { { "token", std::string(token) }, { "origin", std::string(origin) }, { "services", serviceTable },
        { "containerRoots", std::move(roots) }, { "containerOrigin", std::string(WebUrlMapping::kContainerOrigin) } };
    std::string script = kBridgeScript;
    auto at = script.find(kConfigPlaceholder);
    if (at != std::string::npos)
        script.replace(at, kConfigPlaceholder.size(), json::serialize(Value(std::move(config))));
    return script;
}

BridgeViewController::BridgeViewController(std::shared_ptr<Bridge> bridge, WebEnvironment& environment, std::string startUrl)
    : m_bridge(std::move(bridge))
    , m_environment(environment)
    , m_token(makeToken())
    , m_standIn(makeToken())
    , m_page(std::make_shared<PageState>(PageState { this }))
    , m_startUrl(std::move(startUrl))
{
    m_content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    std::vector<std::string> roots;
    auto root = environment.mapping()->containerRoot();
    if (!root.empty()) {
        roots.push_back(root.string());
        std::error_code ec;
        auto canonical = std::filesystem::weakly_canonical(root, ec);
        if (!ec && canonical != root)
            roots.push_back(canonical.string());
    }
    auto source = userScriptSource(m_bridge->serviceTable(), m_token, roots, environment.applicationOrigin());
    // Only documents of the application's origin get the script (the script
    // checks the origin again, port included); container files are on
    // another origin and never do.
    std::string pattern = userScriptPattern(environment.applicationOrigin());
    const char* allowed[] = { pattern.c_str(), nullptr };
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
    webkit_user_content_manager_add_script(m_content.get(), script);
    webkit_user_script_unref(script);

    // Frames of other origins inside the page never load container files.
    environment.scheme().guardFrames(m_content.get(), environment.contentRules());
    webkit_user_content_manager_register_script_message_handler(m_content.get(), "calvento", nullptr);
    webkit_user_content_manager_register_script_message_handler(m_content.get(), "calventoConsole", nullptr);
    g_signal_connect(m_content.get(), "script-message-received::calvento",
        G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, gpointer data) {
            static_cast<BridgeViewController*>(data)->onMessage(value);
        }), this);
    g_signal_connect(m_content.get(), "script-message-received::calventoConsole",
        G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, gpointer data) {
            static_cast<BridgeViewController*>(data)->onConsole(value);
        }), this);

    GtkWidget* webView = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", environment.context(),
        "network-session", environment.session(), "user-content-manager", m_content.get(), nullptr));
    m_webView = GObjectPtr<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(webView)));
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(webView));
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    g_signal_connect(webView, "user-message-received", G_CALLBACK(+[](WebKitWebView*, WebKitUserMessage* message,
        gpointer data) -> gboolean { return static_cast<BridgeViewController*>(data)->onUserMessage(message); }), this);
    g_signal_connect(webView, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        static_cast<BridgeViewController*>(data)->onLoadChanged(event);
    }), this);
    g_signal_connect(webView, "web-process-terminated", G_CALLBACK(+[](WebKitWebView*,
        WebKitWebProcessTerminationReason reason, gpointer data) {
        static_cast<BridgeViewController*>(data)->onWebProcessTerminated(reason);
    }), this);
    m_controller = std::make_unique<PageController>(environment.applicationOrigin(), environment.pageSettings().appSchemes,
        m_token, std::make_shared<platform::SystemClock>());
    m_policy = std::make_unique<PagePolicy>(WEBKIT_WEB_VIEW(webView), environment.pageSettings(), *m_controller,
        environment.log(), [this](const std::string& url, const std::string& reason, PagePolicy::Failure failure) {
            pageFailed(url, reason, failure);
        });
    gtk_widget_set_hexpand(webView, TRUE);
    gtk_widget_set_vexpand(webView, TRUE);
    m_view = wrapWidget(webView);
    m_view->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);

    m_bridge->setHost(this);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(webView), m_startUrl.c_str());
}

BridgeViewController::~BridgeViewController()
{
    m_bridge->setHost(nullptr);
    m_page->controller = nullptr;
    endPageReads();
    m_bridge->documentGone();
    if (m_flushSource)
        g_source_remove(m_flushSource);
    if (m_retrySource)
        g_source_remove(m_retrySource);
    g_signal_handlers_disconnect_by_data(m_content.get(), this);
    g_signal_handlers_disconnect_by_data(m_webView.get(), this);
}

std::optional<platform::Rect> BridgeViewController::viewBounds() const { return m_view->bounds(); }

bool BridgeViewController::pageIsOurs() const
{
    const char* uri = webkit_web_view_get_uri(webView());
    return uri && m_controller->isApplicationPage(uri);
}

void BridgeViewController::onMessage(JSCValue* value)
{
    // Only the injected script knows the token: a frame or page of another
    // origin that posts to the handler directly is not heard.
    // A call with a large string option comes as [text, key, string,
    // length]: the string beside the text, not inside it (bridge.js).
    GObjectPtr<JSCValue> first;
    JSCValue* textValue = value;
    if (value && jsc_value_is_array(value)) {
        first = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property_at_index(value, 0));
        textValue = first.get();
    }
    JscText message(textValue);
    const char* uri = webkit_web_view_get_uri(webView());
    auto body = m_controller->acceptedMessage(message.view(), uri ? uri : "");
    if (!body) {
        m_bridge->log().warn("bridge: dropped a message from outside the application's page");
        return;
    }
    bool padded = message.padded(*body);
    if (textValue == value)
        return m_bridge->receive(message.release(*body), padded);
    auto beside = besideString(value);
    if (!beside) {
        // The option stays null, and the call is answered as such.
        m_bridge->log().warn("bridge: a call's string beside its text could not be read");
        return m_bridge->receive(message.release(*body), padded);
    }
    m_bridge->receive(message.release(*body), padded, std::move(*beside));
}

void BridgeViewController::onConsole(JSCValue* value)
{
    JscText message(value);
    const char* uri = webkit_web_view_get_uri(webView());
    auto accepted = m_controller->acceptedMessage(message.view(), uri ? uri : "");
    if (!accepted)
        return;
    // level \t file:line:column (or nothing) \t message
    std::string_view rest = *accepted;
    auto tab = rest.find('\t');
    auto tab2 = tab == std::string_view::npos ? tab : rest.find('\t', tab + 1);
    if (tab2 == std::string_view::npos)
        return;
    auto level = rest.substr(0, tab);
    auto where = rest.substr(tab + 1, tab2 - tab - 1);
    auto said = oneLine(rest.substr(tab2 + 1));
    std::string kind = level == "uncaught" ? "page: uncaught error"
        : level == "unhandled"                ? "page: unhandled rejection"
                                              : "console." + std::string(level);
    auto line = kind + (where.empty() ? "" : " (" + oneLine(where) + ")") + ": " + said;
    // Every console level is shown; debug is the page's own, not the bridge's trace.
    LogLevel logLevel = level == "warn" ? LogLevel::Warn
        : level == "error" || level == "uncaught" || level == "unhandled" ? LogLevel::Error : LogLevel::Info;
    m_bridge->log().write(logLevel, line);
}

void BridgeViewController::onLoadChanged(WebKitLoadEvent event)
{
    // A new document has no listeners; events held for it stay held.
    // Answers still waiting were for the page that went away.
    // Their deliveries are dropped, and so are those of scripts still in
    // the old document when they finish.
    if (event != WEBKIT_LOAD_COMMITTED)
        return;
    pageWentAway();
    const char* uri = webkit_web_view_get_uri(webView());
    std::string now = uri ? uri : "";
    if (pageIsOurs()) {
        m_lastPage = now;
        leaveShellPage();
        return;
    }
    if (m_shellPage)
        return;
    // A document WebKit let in without saying it was for the main frame
    // (about:blank from a script, say): the application comes back.
    auto decision = m_controller->decide({ now, FrameKind::Main, NavigationCause::Response, false, 0 });
    if (decision.verdict == Verdict::Refuse)
        logDecision(m_bridge->log(), decision);
    auto back = m_lastPage.empty() ? m_startUrl : m_lastPage;
    if (m_controller->mainFrameLeft() == PageController::AfterCrash::GiveUp) {
        const auto& name = m_environment.pageSettings().displayName;
        m_bridge->log().error("navigation: the main frame keeps leaving the application (for " + now.substr(0, 160)
            + "); the page is not loaded again");
        showShellPage(translatedWith(tr("%s could not load its page:"), name) + " " + now.substr(0, 160), back);
        return;
    }
    m_bridge->log().info("navigation: the main frame left the application for " + now.substr(0, 160) + "; loading "
        + back + " again");
    webkit_web_view_load_uri(webView(), back.c_str());
}

namespace {

std::string escapeHtml(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

void BridgeViewController::showShellPage(const std::string& sentence, const std::string& reloadUrl)
{
    const auto& name = m_environment.pageSettings().displayName;
    std::string html = R"(<!doctype html><html><head><meta charset="utf-8"><title>)" + escapeHtml(name)
        + R"(</title><style>
html, body { margin: 0; height: 100%; background: #123D56; color: #fff; font: 16px system-ui, sans-serif; }
main { box-sizing: border-box; height: 100%; padding: 0 2em; display: flex; flex-direction: column;
  align-items: center; justify-content: center; text-align: center; }
h1 { font-size: 28px; margin: 0 0 0.6em; }
p { margin: 0 0 1.6em; max-width: 40em; line-height: 1.4; }
a { color: #123D56; background: #fff; border-radius: 6px; padding: 0.6em 1.6em; text-decoration: none; font-weight: 600; }
</style></head><body><main><h1>)" + escapeHtml(name) + "</h1><p>" + escapeHtml(sentence) + "</p>";
    if (!reloadUrl.empty())
        html += R"(<a id="reload" href=")" + escapeHtml(reloadUrl) + R"(">)" + escapeHtml(tr("Reload"))
            + R"(</a><script>document.getElementById("reload").focus();</script>)";
    html += "</main></body></html>";
    // about:blank is no origin of the application's: the page gets no bridge.
    m_shellPage = true;
    webkit_web_view_load_html(webView(), html.c_str(), "about:blank");
}

void BridgeViewController::leaveShellPage()
{
    m_shellPage = false;
    m_retryUrl.clear();
    if (m_retrySource) {
        g_source_remove(m_retrySource);
        m_retrySource = 0;
    }
}

void BridgeViewController::pageFailed(const std::string& url, const std::string& reason, PagePolicy::Failure failure)
{
    const auto& name = m_environment.pageSettings().displayName;
    bool dev = m_environment.pageSettings().developerSession && failure == PagePolicy::Failure::NoAnswer
        && m_environment.applicationOrigin().rfind("http", 0) == 0;
    if (dev) {
        // Asked again until it answers; told once.
        if (m_retryUrl == url)
            return;
        m_retryUrl = url;
        auto server = m_environment.applicationOrigin() + "/";
        m_bridge->log().warn("web view: the dev server at " + server + " does not answer (" + reason
            + "); retrying every 2 s");
        showShellPage("Start your dev server at " + server + " \u2014 retrying every 2 s", {});
        if (!m_retrySource)
            m_retrySource = g_timeout_add_seconds(2, +[](gpointer data) -> gboolean {
                auto* self = static_cast<BridgeViewController*>(data);
                if (!self->m_retryUrl.empty())
                    webkit_web_view_load_uri(self->webView(), self->m_retryUrl.c_str());
                return G_SOURCE_CONTINUE;
            }, this);
        return;
    }
    m_bridge->log().error("web view: " + name + " could not load its page " + url.substr(0, 160) + ": " + reason);
    showShellPage(translatedWith(tr("%s could not load its page:"), name) + " " + reason, url);
}

void BridgeViewController::pageWentAway()
{
    m_batch.clear();
    m_batchDeliveries.clear();
    m_waiting.clear();
    m_scriptsInPage = 0;
    m_largeInPage = 0;
    m_bytesInPage = 0;
    ++m_page->document;
    endPageReads();
    m_bridge->documentGone();
}

void BridgeViewController::onWebProcessTerminated(WebKitWebProcessTerminationReason reason)
{
    std::string why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
        : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "went over its memory limit"
                                                             : "was ended";
    // Its document went with it, and so did everything sent to it.
    pageWentAway();
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        return;
    if (m_controller->webProcessEnded() == PageController::AfterCrash::GiveUp) {
        const auto& name = m_environment.pageSettings().displayName;
        m_bridge->log().error("web view: the web process " + why + " "
            + std::to_string(PageController::kCrashesPerMinute + 1)
            + " times within a minute; the page is not loaded again; showing \"" + name + " stopped working\"");
        showShellPage(translatedWith(tr("%s stopped working"), name), m_lastPage.empty() ? m_startUrl : m_lastPage);
        return;
    }
    // The page it showed, if it was the application's (a client-side route
    // stays), else the one it started with.
    const char* uri = webkit_web_view_get_uri(webView());
    std::string url = uri && pageIsOurs() ? std::string(uri) : m_startUrl;
    m_bridge->log().warn("web view: the web process " + why + "; loading " + url + " again");
    webkit_web_view_load_uri(webView(), url.c_str());
}

bool BridgeViewController::onUserMessage(WebKitUserMessage* message)
{
    const char* name = webkit_user_message_get_name(message);
    if (std::strcmp(name, webprocess::kChunksEnded) == 0) {
        chunksEnded(webkit_user_message_get_parameters(message));
        return true;
    }
    if (std::strcmp(name, kOpenFile) != 0)
        return false;
    // (token, url) -> (status, size, MIME type) and, for 200, the file's descriptor.
    GVariant* parameters = webkit_user_message_get_parameters(message);
    const char* token = "";
    const char* url = "";
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(webprocess::kOpenFileParameters)))
        g_variant_get(parameters, "(&s&s)", &token, &url);
    std::optional<AppScheme::OpenFile> file;
    guint32 status = 403;
    const char* page = webkit_web_view_get_uri(webView());
    if (m_controller->acceptsToken(token, page ? page : "")) {
        file = m_environment.scheme().open(url);
        status = file ? 200 : 404;
    } else {
        m_bridge->log().warn("bridge: refused a file request from outside the application's page");
    }
    GObjectPtr<GUnixFDList> fds;
    if (file) {
        int fd = file->file.release();
        fds = GObjectPtr<GUnixFDList>::adopt(g_unix_fd_list_new_from_array(&fd, 1)); // takes the descriptor
    }
    GVariant* answer = g_variant_new(webprocess::kOpenFileReply, status, guint64(file ? file->size : 0), file ? file->mime.c_str() : "");
    WebKitUserMessage* reply = webkit_user_message_new_with_fd_list(kOpenFile, answer, fds.get());
    webkit_user_message_send_reply(message, reply);
    return true;
}

struct BridgeViewController::ReadOffer {
    std::shared_ptr<PageState> page;
    uint64_t document;
    std::string callId;
    PageReadDone done;
};

void BridgeViewController::readInPage(std::string callId, PageRead read, PageReadDone done)
{
    if (!pageIsOurs() || m_pageReadsMissing || !read.file)
        return done({ PageReadEnd::Kind::Refused });
    int fd = read.file.release();
    auto fds = GObjectPtr<GUnixFDList>::adopt(g_unix_fd_list_new_from_array(&fd, 1)); // takes the descriptor
    GVariant* parameters = g_variant_new(webprocess::kReadChunksParameters, callId.c_str(), gint64(read.chunkSize),
        gint64(read.offset), gint64(read.allowed), gboolean(read.whole));
    WebKitUserMessage* message = webkit_user_message_new_with_fd_list(webprocess::kReadChunks, parameters, fds.get());
    webkit_web_view_send_message_to_page(webView(), message, nullptr, &BridgeViewController::readChunksAnswered,
        new ReadOffer { m_page, m_page->document, std::move(callId), std::move(done) });
}

void BridgeViewController::readChunksAnswered(GObject* view, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<ReadOffer> offer(static_cast<ReadOffer*>(data));
    GErrorPtr error;
    auto reply = GObjectPtr<WebKitUserMessage>::adopt(
        webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
    bool accepted = false;
    if (reply) {
        GVariant* parameters = webkit_user_message_get_parameters(reply.get());
        if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(webprocess::kReadChunksReply)))
            g_variant_get(parameters, "(b)", &accepted);
    }
    bool unhandled = g_error_matches(error.get(), WEBKIT_USER_MESSAGE_ERROR, WEBKIT_USER_MESSAGE_UNHANDLED_MESSAGE);
    auto* controller = offer->page->controller;
    // The document that asked is gone; a module that took the read ends it
    // itself when its document goes.
    if (!controller || offer->document != offer->page->document)
        return offer->done({ accepted ? PageReadEnd::Kind::Gone : PageReadEnd::Kind::Refused });
    if (unhandled && !controller->m_pageReadsMissing) {
        controller->m_pageReadsMissing = true;
        controller->m_bridge->log().info("web view: the web process does not read chunks itself; chunked reads "
                                         "are sent from this process");
    }
    if (!accepted)
        return offer->done({ PageReadEnd::Kind::Refused });
    auto early = controller->m_endedEarly.find(offer->callId);
    if (early != controller->m_endedEarly.end()) {
        auto end = early->second;
        controller->m_endedEarly.erase(early);
        return offer->done(end);
    }
    controller->m_bridge->log().debug("web view: the chunks of #" + offer->callId + " are read in the web process");
    controller->m_pageReads[offer->callId] = std::move(offer->done);
}

void BridgeViewController::chunksEnded(GVariant* parameters)
{
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(webprocess::kChunksEndedParameters)))
        return;
    const char* callId = "";
    guint32 ending = 0;
    gint32 error = 0;
    g_variant_get(parameters, "(&sui)", &callId, &ending, &error);
    PageReadEnd end { ending == webprocess::kChunksAllRead ? PageReadEnd::Kind::Ended
            : ending == webprocess::kChunksReadFailed      ? PageReadEnd::Kind::Failed
                                                           : PageReadEnd::Kind::Gone,
        error };
    auto found = m_pageReads.find(callId);
    if (found == m_pageReads.end()) {
        // Before the module's yes reached this process; a few at most.
        if (m_endedEarly.size() < 64)
            m_endedEarly.emplace(callId, end);
        return;
    }
    auto done = std::move(found->second);
    m_pageReads.erase(found);
    done(end);
}

void BridgeViewController::endPageReads()
{
    auto reads = std::move(m_pageReads);
    m_pageReads.clear();
    m_endedEarly.clear();
    for (auto& [id, done] : reads)
        done({ PageReadEnd::Kind::Gone });
}

void BridgeViewController::sendToWeb(std::string message, Delivery delivery)
{
    if (!pageIsOurs())
        return;
    // A script of name-path calls with JSON literals, one after another, is
    // read by JavaScriptCore's fast literal parser, not the full one; one
    // script for a burst of answers is one trip to the web process. The
    // first small message of a main-loop turn goes at once, so that a lone
    // answer waits for nothing; the rest of the turn's go together after it.
    if (message.size() <= kBatchedMessageLimit) {
        if (m_flushSource) {
            appendReceiveCall(m_batch, message);
            if (delivery)
                m_batchDeliveries.push_back(std::move(delivery));
            return;
        }
        m_flushSource = g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer data) -> gboolean {
            auto* self = static_cast<BridgeViewController*>(data);
            self->m_flushSource = 0;
            self->flushToWeb();
            return G_SOURCE_REMOVE;
        }, this, nullptr);
    } else {
        flushToWeb();
    }
    // A large one goes as arguments of a function call (sendAsArguments).
    Script script;
    if (!readsAsLiteral(message)) {
        script.text = std::move(message);
        script.argument = true;
    } else {
        script.text = wrapReceiveCall(std::move(message));
    }
    if (delivery)
        script.deliveries.push_back(std::move(delivery));
    enqueue(std::move(script));
}

void BridgeViewController::flushToWeb()
{
    if (m_flushSource) {
        g_source_remove(m_flushSource);
        m_flushSource = 0;
    }
    if (m_batch.empty())
        return;
    Script script { std::move(m_batch), std::move(m_batchDeliveries) };
    m_batch = {};
    m_batchDeliveries = {};
    if (pageIsOurs())
        enqueue(std::move(script));
}

void BridgeViewController::enqueue(Script script)
{
    // Behind others that wait, small scripts are joined into one.
    if (!m_waiting.empty() && !script.argument && !m_waiting.back().argument && script.text.size() <= kBatchedMessageLimit
        && m_waiting.back().text.size() + script.text.size() <= kJoinedScriptLimit) {
        auto& last = m_waiting.back();
        last.text += script.text;
        for (auto& d : script.deliveries)
            last.deliveries.push_back(std::move(d));
    } else {
        m_waiting.push_back(std::move(script));
    }
    sendWaiting();
}

struct BridgeViewController::InPage {
    std::shared_ptr<PageState> page;
    uint64_t document;
    size_t bytes;
    std::vector<Delivery> deliveries;
    bool argument;
};

void BridgeViewController::sendWaiting()
{
    while (!m_waiting.empty()) {
        size_t size = m_waiting.front().text.size();
        bool large = m_waiting.front().argument;
        bool room = m_scriptsInPage == 0
            || (m_scriptsInPage < kScriptsInPage && m_bytesInPage + size <= kBytesInPage
                && (!large || m_largeInPage < kLargeMessagesInPage));
        if (!room)
            return;
        auto script = std::move(m_waiting.front());
        m_waiting.pop_front();
        ++m_scriptsInPage;
        m_largeInPage += large;
        m_bytesInPage += size;
        // The completion is how the page says it has run the script.
        auto* inPage = new InPage { m_page, m_page->document, size, std::move(script.deliveries), script.argument };
        if (script.argument) {
            sendAsArguments(std::move(script.text), inPage);
            continue;
        }
        webkit_web_view_evaluate_javascript(webView(), script.text.data(), gssize(size), nullptr, nullptr, nullptr,
            &BridgeViewController::scriptRan, inPage);
    }
}

void BridgeViewController::sendAsArguments(std::string message, InPage* inPage)
{
    // As arguments, a large message becomes strings in the page; as script
    // text it would also be held as source, compiled and kept in the code
    // cache, none of which the page's collector counts. When most of it is
    // one string (a chunk of a file), that string goes as an argument of its
    // own and the rest is parsed around a stand-in: one copy in the page
    // instead of two.
    auto [begin, end] = longestPlainString(message);
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    std::string_view body = "__calventoBridge.receive(JSON.parse(m));";
    if (end - begin >= message.size() / 2) {
        std::string envelope;
        envelope.reserve(message.size() - (end - begin) + m_standIn.size());
        envelope.append(message, 0, begin);
        envelope += m_standIn;
        envelope.append(message, end, std::string::npos);
        g_variant_builder_add(&arguments, "{sv}", "p", g_variant_new_string(m_standIn.c_str()));
        // The string's closing quote becomes the end of the argument, in place.
        message[end] = '\0';
        g_variant_builder_add(&arguments, "{sv}", "s", stringVariant(std::move(message), begin, end));
        message = std::move(envelope);
        body = "__calventoBridge.receive(JSON.parse(m, function (k, v) { return v === p ? s : v; }));";
    }
    size_t size = message.size();
    g_variant_builder_add(&arguments, "{sv}", "m", stringVariant(std::move(message), 0, size));
    // WebKit only borrows the arguments.
    GVariantPtr dictionary(g_variant_ref_sink(g_variant_builder_end(&arguments)));
    webkit_web_view_call_async_javascript_function(webView(), body.data(), gssize(body.size()), dictionary.get(), nullptr,
        nullptr, nullptr, &BridgeViewController::scriptRan, inPage);
}

void BridgeViewController::scriptRan(GObject* view, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<InPage> inPage(static_cast<InPage*>(data));
    GErrorPtr error;
    auto value = GObjectPtr<JSCValue>::adopt(inPage->argument
            ? webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, error.out())
            : webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
    // A script that threw has run all the same; any other failure means the
    // page never ran it.
    bool ran = value || (error && error->domain == WEBKIT_JAVASCRIPT_ERROR);
    auto page = inPage->page;
    bool taken = ran && page->controller && page->document == inPage->document;
    for (auto& d : inPage->deliveries)
        d.tell(taken ? Receipt::Taken : Receipt::Dropped);
    if (page->controller)
        page->controller->scriptDone(inPage->document, inPage->bytes, inPage->argument);
}

void BridgeViewController::scriptDone(uint64_t document, size_t bytes, bool argument)
{
    if (document != m_page->document)
        return; // counted for a document that is gone
    --m_scriptsInPage;
    m_largeInPage -= argument;
    m_bytesInPage -= bytes;
    if (argument) {
        m_takenSinceCollection += bytes;
        if (m_takenSinceCollection >= kCollectAfterBytes)
            askForCollection();
    }
    sendWaiting();
}

void BridgeViewController::askForCollection()
{
    // One request at a time: they would only queue behind each other.
    if (m_collectionAsked || m_collectorMissing)
        return;
    m_collectionAsked = true;
    m_takenSinceCollection = 0;
    webkit_web_view_send_message_to_page(webView(), webkit_user_message_new(kCollect, nullptr), nullptr,
        &BridgeViewController::collectionAnswered, new std::shared_ptr<PageState>(m_page));
}

void BridgeViewController::collectionAnswered(GObject* view, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<std::shared_ptr<PageState>> page(static_cast<std::shared_ptr<PageState>*>(data));
    GErrorPtr error;
    auto reply = GObjectPtr<WebKitUserMessage>::adopt(
        webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
    // No answer at all (the web process went away) says nothing of the
    // collector; an answer of false, or none from the extension, does.
    bool ran = false;
    bool answered = reply || g_error_matches(error.get(), WEBKIT_USER_MESSAGE_ERROR, WEBKIT_USER_MESSAGE_UNHANDLED_MESSAGE);
    if (reply) {
        GVariant* parameters = webkit_user_message_get_parameters(reply.get());
        ran = parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(parameters);
    }
    auto* controller = (*page)->controller;
    if (!controller)
        return;
    controller->m_collectionAsked = false;
    if (answered && !ran) {
        controller->m_collectorMissing = true;
        controller->m_bridge->log().warn("web view: the web process cannot collect the page's heap on request; large "
                                         "messages the page drops stay in its memory until WebKit collects them");
    }
}

} // namespace calvento::gtk
