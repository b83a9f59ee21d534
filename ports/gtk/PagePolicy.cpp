/*
 * Connects a WebKit view to the rules that say where a navigation may go, and carries out the
 * verdicts. Signals from the view are turned into navigation requests, PageController judges them,
 * and act() logs the verdict and opens the URL elsewhere or tells the caller to load it. A
 * navigation may be judged twice, once as an action and again when its response arrives; where the
 * frame matters, a script run in the page finds it first, and the decision waits for that. The
 * view's script dialogs, reload and inspector keys and load failures are handled here too. The
 * handlers hold a plain pointer to the policy, so the destructor disconnects them.
 */
#include "ports/gtk/PagePolicy.h"

#include "base/Json.h"
#include "ports/gtk/GObjectPtr.h"

#include <cstring>

namespace calvento::gtk {

namespace {

// Failure is known only in the callback, long after this function has returned. The log therefore
// travels as a heap-allocated shared_ptr, which the callback takes over and frees, and a failed
// launch ends as a warning in it.
void launchDefault(const std::string& uri, std::shared_ptr<Log> log)
{
    // GIO asks the desktop portal's OpenURI itself when the process is sandboxed.
    auto* held = new std::shared_ptr<Log>(std::move(log));
    g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr,
        +[](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<Log>> log(static_cast<std::shared_ptr<Log>*>(data));
            GErrorPtr error;
            if (!g_app_info_launch_default_for_uri_finish(result, error.out()))
                (*log)->warn(std::string("navigation: no default handler took the URL: ") + error.message());
        },
        held);
}

// The same name is spelled out in the guard script and in the detail of the
// "script-message-received" signal; the three must change together or the guard's messages go
// unheard.
constexpr char kGuardHandler[] = "calventoNavigation";

// WebKit runs a javascript: URL in place, asking no policy, and stops a file:
// link silently; the application's own top frame therefore stops such links
// itself, before any handler of the page (a capture listener added at
// document start), and reports each one.
// An href="javascript:void 0" placeholder keeps its own click handler.
std::string guardScript(std::string_view token, std::string_view origin)
{
    // The walk goes outwards from the clicked node and ends at the first link, whether or not its
    // scheme matches. The typeof test passes over SVG links, whose href is an object. The origin
    // is compared with protocol and host including a non-default port, so it must be given in that
    // form, without a trailing slash. Only the default action is prevented; the event still
    // reaches the page's handlers.
    std::string script = R"JS((function () {
  "use strict";
  const token = @TOKEN@, origin = @ORIGIN@;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.calventoNavigation;
  if (window.top !== window || location.protocol + "//" + location.host !== origin || !handler) return;
  const post = handler.postMessage.bind(handler);
  window.addEventListener("click", function (event) {
    const path = event.composedPath ? event.composedPath() : [];
    for (const node of path) {
      if (!node || node.localName !== "a" && node.localName !== "area") continue;
      const href = node.href;
      if (typeof href === "string" && /^\s*(javascript|file):/i.test(href)) {
        event.preventDefault();
        post(token + href);
      }
      return;
    }
  }, true);
})();)JS";
    // Serializing the value as JSON adds the quotes and escapes, so it lands in the script as one
    // string literal. The placeholders stand unquoted in the script for that reason.
    auto put = [&](std::string_view name, std::string_view value) {
        auto at = script.find(name);
        script.replace(at, name.size(), json::serialize(Value(std::string(value))));
    };
    put("@TOKEN@", token);
    put("@ORIGIN@", origin);
    return script;
}

// The state of one open script dialog, owned by its window through object data. It holds a
// reference on WebKit's dialog, given back exactly once: by finish(), or by the window's cleanup
// if finish() never ran. The entry is set for prompts only.
struct Dialog {
    WebKitScriptDialog* dialog;
    GtkWidget* window;
    GtkWidget* entry { nullptr };
    bool answered { false };

    void finish(bool ok)
    {
        // Buttons, Escape and the close request all end here, and a second call would release
        // WebKit's dialog again.
        if (answered)
            return;
        answered = true;
        auto type = webkit_script_dialog_get_dialog_type(dialog);
        if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
            webkit_script_dialog_confirm_set_confirmed(dialog, ok);
        // The text has to be read while the entry still exists, before the window is destroyed. A
        // cancelled prompt gets no text set.
        if (type == WEBKIT_SCRIPT_DIALOG_PROMPT && ok)
            webkit_script_dialog_prompt_set_text(dialog, gtk_editable_get_text(GTK_EDITABLE(entry)));
        webkit_script_dialog_close(dialog);
        webkit_script_dialog_unref(dialog);
        // Destroying the window can delete this object with it, so this must stay the last
        // statement.
        gtk_window_destroy(GTK_WINDOW(window));
    }
};

} // namespace

namespace {

NavigationCause causeOf(WebKitNavigationAction* action)
{
    // Tested before the type, so a redirect that began as a link click or a form counts as
    // Redirect, not as Link or Form.
    if (webkit_navigation_action_is_redirect(action))
        return NavigationCause::Redirect;
    switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
        return NavigationCause::Link;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
        return NavigationCause::Form;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
        return NavigationCause::History;
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
        return NavigationCause::Reload;
    default:
        return NavigationCause::Other;
    }
}

// WebKit names a navigation's frame only in a redirect's request, where the
// fetch metadata it sends along says what the document is for.
FrameKind frameOf(WebKitNavigationAction* action)
{
    if (!webkit_navigation_action_is_redirect(action))
        return FrameKind::Unknown;
    auto* headers = webkit_uri_request_get_http_headers(webkit_navigation_action_get_request(action));
    const char* dest = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
    // Without the header nothing is guessed. Unknown also covers other destinations, such as
    // "embed", and leaves it to the controller whether the frame has to be looked up.
    if (!dest)
        return FrameKind::Unknown;
    if (std::strcmp(dest, "document") == 0)
        return FrameKind::Main;
    if (std::strcmp(dest, "iframe") == 0 || std::strcmp(dest, "frame") == 0)
        return FrameKind::Sub;
    return FrameKind::Unknown;
}

} // namespace

namespace {

bool isInspectorKey(guint keyval, GdkModifierType state)
{
    // Only Ctrl, Shift and Alt are compared, so Caps Lock or Num Lock does not spoil the shortcut.
    // Both cases of the letter are accepted because Shift and Caps Lock change the key value.
    auto mods = state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_ALT_MASK);
    return (keyval == GDK_KEY_F12 && !mods)
        || ((keyval == GDK_KEY_i || keyval == GDK_KEY_I) && mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK));
}

// The inspector's own view has the focus once it opens: the same keys
// pressed there close it. The controller holds only the inspector, which
// outlives the view it shows itself in.
void closeFromInspectorView(WebKitWebInspector* inspector)
{
    auto* view = webkit_web_inspector_get_web_view(inspector);
    // The view may not exist yet, and this is called both from the inspector's signals and from
    // key(). The mark on the view keeps a second controller from being added.
    if (!view || g_object_get_data(G_OBJECT(view), "calvento-inspector-keys"))
        return;
    auto* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed",
        G_CALLBACK(+[](GtkEventControllerKey*, guint keyval, guint, GdkModifierType state, gpointer inspector) -> gboolean {
            if (!isInspectorKey(keyval, state))
                return FALSE;
            webkit_web_inspector_close(WEBKIT_WEB_INSPECTOR(inspector));
            return TRUE;
        }),
        inspector);
    // The view takes ownership of the controller; the pointer stored under the mark's name is only
    // tested for presence and holds no reference.
    gtk_widget_add_controller(GTK_WIDGET(view), keys);
    g_object_set_data(G_OBJECT(view), "calvento-inspector-keys", keys);
}

} // namespace

PagePolicy::PagePolicy(WebKitWebView* view, const PageSettings& settings, PageController& controller,
    std::shared_ptr<Log> log, PageFailed pageFailed)
    : m_view(view)
    , m_settings(settings)
    , m_controller(controller)
    , m_log(std::move(log))
    , m_pageFailed(std::move(pageFailed))
{
    m_content = webkit_web_view_get_user_content_manager(view);
    auto source = guardScript(m_controller.token(), m_controller.origin());
    // The pattern carries no port, so it can match other ports of the same host as well. The
    // guard's own comparison with the full origin narrows that down again.
    std::string pattern = userScriptPattern(m_controller.origin());
    const char* allowed[] = { pattern.c_str(), nullptr };
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
    webkit_user_content_manager_add_script(m_content, script);
    // The content manager keeps its own reference to the script, so the one from creation is given
    // back.
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler(m_content, kGuardHandler, nullptr);
    g_signal_connect(m_content, "script-message-received::calventoNavigation",
        G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, gpointer self) {
            static_cast<PagePolicy*>(self)->onGuard(value);
        }),
        this);
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view),
        settings.inspector || settings.developerSession);
    // However it opens (a key, the context menu), the inspector closes with its key.
    for (const char* opened : { "attach", "open-window" })
        g_signal_connect(webkit_web_view_get_inspector(view), opened, G_CALLBACK(+[](WebKitWebInspector* inspector, gpointer) -> gboolean {
            closeFromInspectorView(inspector);
            // FALSE lets WebKit go on and show the inspector as usual. These handlers carry no
            // pointer to the policy, which is why the destructor does not need to disconnect them.
            return FALSE;
        }), nullptr);
    g_signal_connect(view, "decide-policy",
        G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self)
                -> gboolean { return static_cast<PagePolicy*>(self)->decide(decision, type); }),
        this);
    // window.open() asks for a view without a policy decision first.
    g_signal_connect(view, "create",
        G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer self) -> GtkWidget* {
            // The request is judged as a new window in an unknown frame. Only a Load verdict goes
            // on into the existing view; for the others act() has already done what is to be done.
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            auto* policy = static_cast<PagePolicy*>(self);
            std::string target = uri ? uri : "";
            // The application's own pages open in its one view.
            if (policy->act(policy->m_controller.decide({ target, FrameKind::Unknown, NavigationCause::NewWindow,
                                bool(webkit_navigation_action_is_user_gesture(action)), policy->m_userInput }),
                    target))
                webkit_web_view_load_uri(policy->m_view, target.c_str());
            // No view is given back, so the page gets no second window.
            return nullptr;
        }),
        this);
    // A main-frame document that cannot load leaves the page as it was
    // rather than showing WebKit's error page.
    g_signal_connect(view, "load-failed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer self) -> gboolean {
            return static_cast<PagePolicy*>(self)->loadFailed(uri, error);
        }),
        this);
    g_signal_connect(view, "script-dialog",
        G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) -> gboolean {
            return static_cast<PagePolicy*>(self)->showDialog(dialog);
        }),
        this);
    // Capture phase: before the page, and before the window's own Ctrl+Shift+I
    // (the GTK inspector, which is no tool for a web developer).
    auto* keys = gtk_event_controller_key_new();
    m_keys = keys;
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed",
        G_CALLBACK(+[](GtkEventControllerKey*, guint keyval, guint, GdkModifierType state, gpointer self) -> gboolean {
            auto* policy = static_cast<PagePolicy*>(self);
            // Counted for each key press, before key() looks at it, so shortcuts taken by the
            // shell count as well. Together with the mouse presses this gives the controller a
            // number that changes with user input, passed along with each request.
            ++policy->m_userInput;
            return policy->key(keyval, state);
        }),
        this);
    gtk_widget_add_controller(GTK_WIDGET(view), keys);
    // Every press of any button is a new gesture; the page still gets it.
    auto* clicks = gtk_gesture_click_new();
    m_clicks = GTK_EVENT_CONTROLLER(clicks);
    // Button 0 makes the gesture listen to all buttons; by default it would react to the primary
    // one only.
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(clicks), 0);
    gtk_event_controller_set_propagation_phase(m_clicks, GTK_PHASE_CAPTURE);
    g_signal_connect(clicks, "pressed", G_CALLBACK(+[](GtkGestureClick*, int, double, double, gpointer self) {
        ++static_cast<PagePolicy*>(self)->m_userInput;
    }), this);
    gtk_widget_add_controller(GTK_WIDGET(view), m_clicks);
}

PagePolicy::~PagePolicy()
{
    // The view, its content manager and the controllers can outlive the policy, and their handlers
    // would then call into a freed object. A frame query still running is no signal handler; it
    // checks its alive pointer instead.
    g_signal_handlers_disconnect_by_data(m_view, this);
    g_signal_handlers_disconnect_by_data(m_keys, this);
    g_signal_handlers_disconnect_by_data(m_clicks, this);
    g_signal_handlers_disconnect_by_data(m_content, this);
    webkit_user_content_manager_unregister_script_message_handler(m_content, kGuardHandler, nullptr);
}

void PagePolicy::onGuard(JSCValue* value)
{
    if (!value || !jsc_value_is_string(value))
        return;
    GCharPtr text(jsc_value_to_string(value));
    const char* page = webkit_web_view_get_uri(m_view);
    // Only the guard knows the token; anything else posted here is not heard.
    auto accepted = m_controller.acceptedMessage(text.get(), page ? page : "");
    if (accepted && !accepted->empty()) {
        std::string uri(*accepted);
        // The result of act() is dropped on purpose: the click has already been stopped, so even a
        // Load verdict loads nothing here. What can still follow is handing the URL to the
        // browser, another program or the application.
        act(m_controller.decide({ uri, FrameKind::Main, NavigationCause::Link, false, m_userInput }), uri);
    }
}

// Returns true only for Load, and then leaves the loading to the caller, since some callers let
// WebKit continue and others start a load themselves. For the other verdicts the work is finished
// on return. Without an openAppUrl handler, DeliverToApp is logged and goes no further.
bool PagePolicy::act(const NavigationDecision& decision, const std::string& uri)
{
    logDecision(*m_log, decision);
    switch (decision.verdict) {
    case Verdict::Load:
        return true;
    case Verdict::OpenInBrowser:
    case Verdict::OpenExternally:
        if (m_settings.openExternally)
            m_settings.openExternally(uri);
        else
            launchDefault(uri, m_log);
        return false;
    case Verdict::DeliverToApp:
        if (m_settings.openAppUrl)
            m_settings.openAppUrl(uri);
        return false;
    case Verdict::Refuse:
        return false;
    }
    return false;
}

bool PagePolicy::decideResponse(WebKitResponsePolicyDecision* response)
{
    // Only here does WebKit tell the main frame from a subframe for every
    // load: what the navigation action let through (a script's location
    // change, where WebKit does not say which frame moves) is judged again.
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response))
        return false;
    // Returning false above leaves a subframe's response to WebKit's default handling. From here
    // on the frame is known to be the main one, so the request says so.
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    std::string target = uri ? uri : "";
    auto decision = m_controller.decide({ target, FrameKind::Main, NavigationCause::Response, false, m_userInput });
    if (decision.verdict == Verdict::Load) {
        auto* answer = webkit_response_policy_decision_get_response(response);
        guint status = webkit_uri_response_get_status_code(answer);
        // An error status is reported instead of showing the server's error page: 404 reaches
        // m_pageFailed as "404 Not Found", while 200 or 304 passes. With no m_pageFailed set, the
        // server's page is shown. A Load verdict does not go through act() here, so it is not
        // logged a second time.
        if (status < 400 || !m_pageFailed)
            return false;
        webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(response));
        m_pageFailed(target, std::to_string(status) + " " + soup_status_get_phrase(status), Failure::Error);
        return true;
    }
    // The load is stopped first, then the URL is handed on. The failure WebKit reports for the
    // stopped load is one that loadFailed() passes over.
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(response));
    act(decision, target);
    return true;
}

// The return value tells WebKit who decides: false leaves it to the default, which is to go ahead,
// and true means the decision has been or will be answered here. Each path returning true must
// therefore lead to a use or an ignore, now or in findFrame()'s callback.
bool PagePolicy::decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return decideResponse(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string target = uri ? uri : "";
    auto* headers = webkit_uri_request_get_http_headers(webkit_navigation_action_get_request(action));
    const char* referer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
    // The Referer header, where there is one, serves as the initiator; it is empty otherwise.
    NavigationRequest request { target, frameOf(action), causeOf(action),
        bool(webkit_navigation_action_is_user_gesture(action)), m_userInput, referer ? referer : "" };
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        request.frame = FrameKind::Unknown;
        request.cause = NavigationCause::NewWindow;
    }
    // Every navigation is decided here, before anything is requested; a
    // redirect is another navigation action.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && m_controller.frameMatters(request)) {
        // The frame is not known yet, so the decision stays open. Returning true keeps WebKit
        // waiting while findFrame() holds a reference to it.
        findFrame(decision, request);
        return true;
    }
    bool load = act(m_controller.decide(request), target);
    if (load && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return false;
    // Reached by whatever was not a plain Load, and by new-window requests even with that verdict,
    // because no second view is ever made for them here.
    webkit_policy_decision_ignore(decision);
    if (load) // the application's own page in a new window: in its one view
        webkit_web_view_load_uri(m_view, target.c_str());
    return true;
}

namespace {

// Run in a world of the shell's own in the application's page: whether a
// frame element of the page (or of its frames of the same origin) names the
// URL, the one way a navigation the page asked for goes into a frame rather
// than the main frame.
constexpr char kFrameScript[] = R"JS((function (target) {
  "use strict";
  let wanted;
  try { wanted = new URL(target).href; } catch (e) { return false; }
  function names(frame) {
    try { return new URL(frame.src, frame.ownerDocument.baseURI).href === wanted; } catch (e) { return false; }
  }
  function look(doc, depth) {
    for (const frame of doc.querySelectorAll("iframe, frame")) {
      if (names(frame)) return true;
      let inner = null;
      try { inner = frame.contentDocument; } catch (e) {}
      if (inner && depth < 8 && look(inner, depth + 1)) return true;
    }
    return false;
  }
  return look(document, 0);
})(@TARGET@))JS";

// Carries a pending decision across the asynchronous script call. The policy pointer may be used
// only while alive has not expired. The decision reference keeps WebKit's object valid until it is
// answered, and the strings are copies that the request is pointed at.
struct FrameQuery {
    std::weak_ptr<bool> alive;
    PagePolicy* policy;
    GObjectPtr<WebKitPolicyDecision> decision;
    std::string url;
    NavigationRequest request;
    std::string initiator;
};

} // namespace

void PagePolicy::findFrame(WebKitPolicyDecision* decision, const NavigationRequest& request)
{
    // The reference added here is the one the smart pointer adopts, so the count stays balanced
    // when the query is deleted.
    auto* query = new FrameQuery { m_alive, this, GObjectPtr<WebKitPolicyDecision>::adopt(
                                                     WEBKIT_POLICY_DECISION(g_object_ref(decision))),
        std::string(request.url), request, std::string(request.initiator) };
    // The request was built from the caller's local strings, which are gone by the time the script
    // answers, so its url and initiator are set to the query's own copies.
    query->request.url = query->url;
    query->request.initiator = query->initiator;
    std::string script = kFrameScript;
    // The 8 is the length of the placeholder, and the URL goes in as a quoted JSON string. The
    // script compares fully resolved URLs, so different spellings of the same address match. It
    // descends from the page at depth 0 to documents at depth 8, and skips frames whose document
    // it cannot read.
    script.replace(script.find("@TARGET@"), 8, json::serialize(Value(query->url)));
    webkit_web_view_evaluate_javascript(m_view, script.c_str(), gssize(script.size()), "calvento-frames", nullptr,
        nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
            std::unique_ptr<FrameQuery> query(static_cast<FrameQuery*>(data));
            // A script that fails is no answer.
            GErrorPtr error;
            auto value = GObjectPtr<JSCValue>::adopt(
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
            bool inFrame = value && jsc_value_is_boolean(value.get()) && jsc_value_to_boolean(value.get());
            bool answered = bool(value);
            auto* decision = query->decision.get();
            // The expiry test comes before any use of query->policy. A script error counts as no
            // answer and stops the navigation, whereas a plain false, also given for a URL that
            // cannot be parsed, means the main frame.
            if (query->alive.expired() || !answered) {
                // The page went away meanwhile: nothing of it navigates.
                webkit_policy_decision_ignore(decision);
                return;
            }
            // With the frame filled in, the request gets its real judgement. The decision is then
            // used or ignored explicitly, because WebKit is no longer waiting for a return value.
            query->request.frame = inFrame ? FrameKind::Sub : FrameKind::Main;
            if (query->policy->act(query->policy->m_controller.decide(query->request), query->url))
                webkit_policy_decision_use(decision);
            else
                webkit_policy_decision_ignore(decision);
        },
        query);
}

bool PagePolicy::loadFailed(const char* uri, GError* error)
{
    // A navigation the policy stopped, or one stopped by a newer one.
    if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)
        || g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)
        || g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
        return true;
    std::string target = uri ? uri : "";
    // Only a URL on the application's own origin is worth reporting as a failed page; failures of
    // other destinations are swallowed without a message.
    if (m_pageFailed
        && PageController::destination(target, m_controller.origin(), m_settings.appSchemes) == Destination::Own) {
        // A policy error means WebKit itself would not go on, and counts as Error. Errors of other
        // domains, such as a refused connection, count as NoAnswer. With no error object at all
        // the result is Error with the text "unknown error".
        bool noAnswer = error && error->domain != WEBKIT_POLICY_ERROR;
        m_pageFailed(target, error ? error->message : "unknown error", noAnswer ? Failure::NoAnswer : Failure::Error);
    }
    return true;
}

bool PagePolicy::showDialog(WebKitScriptDialog* script)
{
    auto* root = gtk_widget_get_root(GTK_WIDGET(m_view));
    auto type = webkit_script_dialog_get_dialog_type(script);
    auto* window = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(window), m_settings.displayName.c_str());
    gtk_window_set_modal(GTK_WINDOW(window), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    if (GTK_IS_WINDOW(root))
        gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(root));
    // The extra reference lets the dialog be answered after this handler has returned. The page's
    // script stays blocked until webkit_script_dialog_close() is called, so each way of losing the
    // window has to lead there.
    auto* state = new Dialog { webkit_script_dialog_ref(script), window };

    auto* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_margin_top(box, 18);
    gtk_widget_set_margin_bottom(box, 18);
    gtk_widget_set_margin_start(box, 18);
    gtk_widget_set_margin_end(box, 18);
    auto* label = gtk_label_new(webkit_script_dialog_get_message(script));
    gtk_label_set_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
    // The message stays selectable with the mouse but never takes the
    // keyboard focus: GTK selects all of a focused selectable label's text,
    // and the dialog would open with its message highlighted. The focus
    // starts on the default button (the entry of a prompt), where Return is.
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    gtk_widget_set_focusable(label, FALSE);
    gtk_box_append(GTK_BOX(box), label);
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        state->entry = gtk_entry_new();
        gtk_editable_set_text(GTK_EDITABLE(state->entry), webkit_script_dialog_prompt_get_default_text(script));
        // Return in the entry presses the default button, so a prompt is confirmed with the text
        // as typed.
        gtk_entry_set_activates_default(GTK_ENTRY(state->entry), TRUE);
        gtk_box_append(GTK_BOX(box), state->entry);
    }
    auto* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_set_halign(buttons, GTK_ALIGN_END);
    // An alert asks nothing and gets only its OK button; its other ways out still call
    // finish(false), which sets no result for that type.
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT) {
        auto* cancel = gtk_button_new_with_label(type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM ? "Stay" : "Cancel");
        g_signal_connect(cancel, "clicked", G_CALLBACK(+[](GtkButton*, gpointer d) { static_cast<Dialog*>(d)->finish(false); }), state);
        gtk_box_append(GTK_BOX(buttons), cancel);
    }
    auto* ok = gtk_button_new_with_label(type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM ? "Leave" : "OK");
    gtk_widget_add_css_class(ok, "suggested-action");
    g_signal_connect(ok, "clicked", G_CALLBACK(+[](GtkButton*, gpointer d) { static_cast<Dialog*>(d)->finish(true); }), state);
    gtk_box_append(GTK_BOX(buttons), ok);
    gtk_box_append(GTK_BOX(box), buttons);
    gtk_window_set_child(GTK_WINDOW(window), box);
    gtk_window_set_default_widget(GTK_WINDOW(window), ok);

    // Closing the window (or Escape) is Cancel; the state goes with the window.
    g_signal_connect(window, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer d) -> gboolean {
        static_cast<Dialog*>(d)->finish(false);
        // TRUE because finish() has already destroyed the window, so GTK's default handling must
        // not do it again.
        return TRUE;
    }), state);
    // Runs when the window is finalized. If it went without an answer, for instance at shutdown,
    // WebKit's dialog is closed here with no result set, so that the script does not wait forever.
    // After finish() only the state is left to delete.
    g_object_set_data_full(G_OBJECT(window), "calvento-dialog", state, +[](gpointer d) {
        auto* dialog = static_cast<Dialog*>(d);
        if (!dialog->answered) {
            dialog->answered = true;
            webkit_script_dialog_close(dialog->dialog);
            webkit_script_dialog_unref(dialog->dialog);
        }
        delete dialog;
    });
    auto* escape = gtk_event_controller_key_new();
    g_signal_connect(escape, "key-pressed", G_CALLBACK(+[](GtkEventControllerKey*, guint keyval, guint, GdkModifierType,
                                                    gpointer d) -> gboolean {
        if (keyval != GDK_KEY_Escape)
            return FALSE;
        static_cast<Dialog*>(d)->finish(false);
        return TRUE;
    }), state);
    gtk_widget_add_controller(window, escape);
    gtk_window_set_focus(GTK_WINDOW(window), state->entry ? state->entry : ok);
    gtk_window_present(GTK_WINDOW(window));
    return true;
}

bool PagePolicy::key(guint keyval, GdkModifierType state)
{
    auto mods = state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_ALT_MASK);
    bool reload = (keyval == GDK_KEY_F5 && !mods) || ((keyval == GDK_KEY_r || keyval == GDK_KEY_R) && mods == GDK_CONTROL_MASK);
    bool inspect = isInspectorKey(keyval, state);
    // Outside a developer session F5 and Ctrl+R are not taken; they fall through to the final
    // return and reach the page.
    if (reload && m_settings.developerSession) {
        m_log->info("dev: reload");
        webkit_web_view_reload(m_view);
        return true;
    }
    if (inspect) {
        // The same key opens the inspector and closes it again.
        if (m_settings.inspector || m_settings.developerSession) {
            auto* inspector = webkit_web_view_get_inspector(m_view);
            // The inspector has a web view only while it is open, so its presence tells which way
            // to toggle.
            if (webkit_web_inspector_get_web_view(inspector)) {
                webkit_web_inspector_close(inspector);
            } else {
                webkit_web_inspector_show(inspector);
                closeFromInspectorView(inspector);
            }
        }
        // The key is consumed even when the inspector is turned off. Otherwise it would travel on
        // to the page and to the window's own shortcut.
        return true;
    }
    return false;
}

std::string userScriptPattern(std::string_view origin)
{
    auto hostStart = origin.find("://");
    if (hostStart == std::string_view::npos)
        return std::string(origin) + "/*";
    hostStart += 3;
    auto bracket = origin.find(']', hostStart);
    auto colon = origin.find(':', bracket == std::string_view::npos ? hostStart : bracket);
    return std::string(origin.substr(0, colon)) + "/*";
}

// Collects the URL schemes the bundle declares, in their declared order and with duplicates kept.
// Entries of an unexpected type are skipped one by one, so a malformed entry does not hide the
// others; a missing dictionary or list gives an empty result.
std::vector<std::string> urlSchemesOf(const platform::Bundle& bundle)
{
    std::vector<std::string> schemes;
    const Value* types = bundle.infoDictionary() ? bundle.infoDictionary()->find("CFBundleURLTypes") : nullptr;
    if (!types || !types->asArray())
        return schemes;
    for (auto& type : *types->asArray()) {
        const Value* list = type.asObject() ? type.asObject()->find("CFBundleURLSchemes") : nullptr;
        if (!list || !list->asArray())
            continue;
        for (auto& scheme : *list->asArray())
            if (auto* text = scheme.asString()) {
                std::string lower = *text;
                // Schemes compare without regard to case, so "MyApp" is stored as "myapp". The
                // ASCII conversion does not depend on the user's locale.
                for (auto& c : lower)
                    c = char(g_ascii_tolower(c));
                schemes.push_back(lower);
            }
    }
    return schemes;
}

// Answers true only for a readable JSON object whose "webInspector" is the boolean true. A missing
// file, a parse error, an absent key or a value of another type all mean false, so the inspector
// has to be asked for.
bool inspectorEnabled(const std::filesystem::path& configuration)
{
    char* contents = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(configuration.c_str(), &contents, &size, nullptr))
        return false;
    // GLib allocated the buffer, and from here the pointer frees it. The length is passed on
    // separately, so parsing does not depend on a terminating zero.
    GCharPtr text(contents);
    auto parsed = json::parse(std::string_view(text.get(), size));
    const Value* value = parsed.ok() && parsed->asObject() ? parsed->asObject()->find("webInspector") : nullptr;
    return value && value->asBool().value_or(false);
}

} // namespace calvento::gtk
