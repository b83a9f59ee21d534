/*
 * Judges each navigation by where its URL leads, which frame it is in and what caused it, and
 * answers with a verdict and a log line. decide() gets the URL's class from the stateless
 * destination(), then lets it load, passes it to handOver(), which applies the limits, or to
 * refuse(), which words the refusal. An allowed hand-over uses up the click or the time slot, so
 * asking decide() twice about one click refuses the second. Separate checks match posted messages
 * and file requests against token and document, and limit reloads after crashes or departures.
 */
#include "bridge/PageController.h"

#include <algorithm>
#include <cctype>

namespace calvento {

namespace {

std::string lower(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// RFC 3986's scheme, lower case; empty when the text has none.
std::string schemeOf(std::string_view url)
{
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return {};
    // A character that no scheme may hold before the colon means there is no scheme: "mailto:x"
    // gives "mailto", while "a/b:c" gives nothing because of the slash.
    for (size_t i = 0; i < colon; ++i) {
        unsigned char c = url[i];
        if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.') || (i == 0 && !std::isalpha(c)))
            return {};
    }
    return lower(url.substr(0, colon));
}

// A data: URL can be megabytes; a log line needs its start only.
std::string shown(std::string_view url)
{
    constexpr size_t kLimit = 160;
    std::string out(url.substr(0, kLimit));
    // Control characters become spaces, so a line break in a URL cannot split the log line.
    for (auto& c : out)
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    return url.size() <= kLimit ? out : out + "...";
}

std::string_view describe(NavigationCause cause)
{
    switch (cause) {
    case NavigationCause::NewWindow:
        return "a new window for";
    case NavigationCause::Link:
    case NavigationCause::Form:
        return "a link to";
    default:
        return "a page of";
    }
}

// "https://host:port" of a URL, or empty.
std::string_view originOf(std::string_view url)
{
    auto scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return {};
    // Starts past "://", whose own slashes would otherwise end the origin at once. Without a path
    // the whole URL is returned.
    auto end = url.find_first_of("/?#", scheme + 3);
    return url.substr(0, end);
}

// Parts the causes where a document asks to go somewhere from those, such as redirects and
// reloads, that decide() lets load while the frame is unknown.
bool leavesOnPurpose(NavigationCause cause)
{
    return cause == NavigationCause::Link || cause == NavigationCause::Form || cause == NavigationCause::NewWindow;
}

} // namespace

// The clock must not be null, as handOver() and withinLimit() use it unchecked. With an empty
// token, no message or file request is accepted.
PageController::PageController(std::string origin, std::vector<std::string> appSchemes, std::string token,
    std::shared_ptr<const platform::Clock> clock)
    : m_origin(std::move(origin))
    , m_appSchemes(std::move(appSchemes))
    , m_token(std::move(token))
    , m_clock(std::move(clock))
{
}

// The order of the checks decides: the own origin comes first, then the bundle's schemes, which
// therefore win over the fixed lists below. Any other valid scheme counts as External.
Destination PageController::destination(std::string_view url, std::string_view origin,
    const std::vector<std::string>& appSchemes)
{
    if (url.substr(0, origin.size()) == origin
        && (url.size() == origin.size() || std::string_view("/?#").find(url[origin.size()]) != std::string_view::npos))
        return Destination::Own;
    auto scheme = schemeOf(url);
    if (scheme.empty())
        return Destination::Never;
    if (std::find(appSchemes.begin(), appSchemes.end(), scheme) != appSchemes.end())
        return Destination::AppScheme;
    if (scheme == "http" || scheme == "https")
        return Destination::Web;
    if (scheme == "about") {
        // Skips the six characters of "about:", and the next line drops query and fragment, so
        // "about:blank#x" still counts as "blank".
        auto page = lower(url.substr(6));
        page = page.substr(0, page.find_first_of("?#"));
        return page == "blank" || page == "srcdoc" ? Destination::FrameContent : Destination::Never;
    }
    if (scheme == "data" || scheme == "blob" || scheme == "app")
        return Destination::FrameContent;
    if (scheme == "javascript" || scheme == "file" || scheme == "view-source" || scheme == "webkit")
        return Destination::Never;
    return Destination::External;
}

NavigationDecision PageController::decide(const NavigationRequest& request)
{
    // With both flags false the frame is Main, and another web origin is then handed over whatever
    // the cause, a response included.
    bool sub = request.frame == FrameKind::Sub;
    bool unknown = request.frame == FrameKind::Unknown;
    auto what = describe(request.cause);
    switch (destination(request.url, m_origin, m_appSchemes)) {
    case Destination::Own:
        return { Verdict::Load, {}, LogLevel::Info, {} };
    case Destination::Web:
        // A frame may show another origin. Where WebKit does not say which
        // frame it is, a document that navigates on purpose (a link, a
        // form, a new window) goes out before anything is requested, unless
        // a document of another origin asked (its frame follows its own
        // link; aimed at the main frame, the response is judged). Other
        // navigations load, and the main frame's response is judged again;
        // a port that can find the frame first asks frameMatters().
        if (sub || (unknown && (!leavesOnPurpose(request.cause) || askedByAnotherOrigin(request))))
            return { Verdict::Load, {}, LogLevel::Info, {} };
        return handOver(Verdict::OpenInBrowser, request, what);
    case Destination::AppScheme:
    case Destination::External:
        // A handler is reached from the main frame only. Where WebKit does
        // not say which frame asks, it takes the user's click: a hidden
        // frame's document starts none on its own.
        if (sub)
            return refuse(request, "a frame's navigation to", "frames reach no handler");
        if (unknown && !request.userGesture)
            return refuse(request, what, "a handler starts only from a click in the application's page");
        // Both cases share the frame checks above and differ only in the verdict, which handOver()
        // may still turn into a refusal.
        return handOver(destination(request.url, m_origin, m_appSchemes) == Destination::AppScheme
                ? Verdict::DeliverToApp
                : Verdict::OpenExternally,
            request, what);
    case Destination::FrameContent:
        // In an unknown frame, content that no link, form or new window asked for may load, since
        // it can belong to a frame; the same URL behind a link is refused.
        if (sub || (unknown && !leavesOnPurpose(request.cause)))
            return { Verdict::Load, {}, LogLevel::Info, {} };
        return refuse(request, what, "the main frame stays on " + m_origin);
    case Destination::Never:
        if (sub)
            return refuse(request, "a frame's navigation to", "frames reach no handler");
        return refuse(request, what, "the main frame stays on " + m_origin);
    }
    // Each Destination has returned above; a value outside the enum is refused, and its empty line
    // keeps logDecision() silent.
    return { Verdict::Refuse, {}, LogLevel::Warn, {} };
}

// An empty initiator does not count as another origin, but one without "://", such as
// "about:blank", does, since its origin comes out empty. Letter case is ignored here, unlike in
// destination().
bool PageController::askedByAnotherOrigin(const NavigationRequest& request) const
{
    return request.cause != NavigationCause::NewWindow && !request.initiator.empty()
        && lower(originOf(request.initiator)) != lower(m_origin);
}

// Picks out the navigations that decide() loads while the frame is unknown but would hand to the
// browser for Main. The conditions mirror its Web case, so a change there has to be matched here.
bool PageController::frameMatters(const NavigationRequest& request) const
{
    return request.frame == FrameKind::Unknown && !leavesOnPurpose(request.cause)
        && request.cause != NavigationCause::History && request.cause != NavigationCause::Reload
        && !askedByAnotherOrigin(request) && destination(request.url, m_origin, m_appSchemes) == Destination::Web;
}

NavigationDecision PageController::handOver(Verdict verdict, const NavigationRequest& request, std::string_view what)
{
    bool allowed = false;
    // If input 7 has opened something, a second request with 7 is refused and one with 8 passes.
    // m_spentInput starts out empty, so even number 0 is good for one hand-over.
    if (request.userGesture) {
        allowed = m_spentInput != request.userInput;
        if (allowed)
            m_spentInput = request.userInput;
    } else {
        // This limit is separate from the one for clicks. Only an allowed hand-over moves the
        // time: after one at 0 s, a try at 2 s is refused and one at 3 s passes.
        auto now = m_clock->now();
        allowed = !m_lastUngestured || now.time - m_lastUngestured->time >= kUngesturedInterval;
        if (allowed)
            m_lastUngestured = now;
    }
    if (!allowed) {
        auto line = "navigation: refused " + std::string(what) + " " + shown(request.url)
            + ": one hand-over per click, and one every " + std::to_string(kUngesturedInterval.count())
            + " s without";
        return { Verdict::Refuse, std::move(line), LogLevel::Warn, "navigation: refused a hand-over past the limit" };
    }
    std::string where = verdict == Verdict::DeliverToApp ? "opens the application" : "goes to the desktop's default handler";
    // No repeat key is needed, as the limits above already bound how often this line is written.
    return { verdict, "navigation: " + std::string(what) + " " + shown(request.url) + " " + where, LogLevel::Info, {} };
}

NavigationDecision PageController::refuse(const NavigationRequest& request, std::string_view what, std::string_view why)
{
    // Kinds are few, whatever the page makes up: every handler's scheme is
    // one kind, the others are the fixed schemes that are refused.
    auto destination = PageController::destination(request.url, m_origin, m_appSchemes);
    // Unknown frames are counted with the main frame.
    std::string kind = request.frame == FrameKind::Sub ? "navigation: refused a frame's navigation to "
                                                       : "navigation: refused a main-frame navigation to ";
    // A frame's "tel:" and "smb:" navigations thus share one key, while the log line still shows
    // the URL itself.
    if (destination == Destination::External || destination == Destination::AppScheme)
        kind += "a handler";
    else if (auto scheme = schemeOf(request.url); !scheme.empty())
        kind += scheme + ":";
    else
        kind += "text that is no URL";
    auto line = "navigation: refused " + std::string(what) + " " + shown(request.url) + ": " + std::string(why);
    return { Verdict::Refuse, std::move(line), LogLevel::Warn, std::move(kind) };
}

void logDecision(Log& log, const NavigationDecision& decision)
{
    if (decision.logLine.empty())
        return;
    if (decision.repeatKey.empty())
        log.write(decision.level, decision.logLine);
    else
        log.writeCollapsed(decision.level, decision.repeatKey, decision.logLine);
}

// Stricter than Destination::Own: the bare origin, or the origin followed directly by "?" or "#",
// is not enough.
bool PageController::isApplicationPage(std::string_view documentUrl) const
{
    return documentUrl.substr(0, m_origin.size()) == m_origin && documentUrl.size() > m_origin.size()
        && documentUrl[m_origin.size()] == '/';
}

std::optional<std::string_view> PageController::acceptedMessage(std::string_view posted, std::string_view documentUrl) const
{
    // An empty token has to be ruled out first, because any text begins with an empty prefix.
    if (m_token.empty() || posted.substr(0, m_token.size()) != m_token || !isApplicationPage(documentUrl))
        return std::nullopt;
    // The result is a view into posted and lasts no longer than the text behind it.
    return posted.substr(m_token.size());
}

bool PageController::acceptsToken(std::string_view token, std::string_view documentUrl) const
{
    return !m_token.empty() && token == m_token && isApplicationPage(documentUrl);
}

// Counts over a sliding minute. With events at 0, 10 and 20 s each answer is Reload; at 30 s three
// are on record, so it is GiveUp, which is not recorded itself. At 61 s the first has aged out and
// Reload is possible again.
PageController::AfterCrash PageController::withinLimit(std::deque<Date>& events)
{
    auto now = m_clock->now();
    while (!events.empty() && now.time - events.front().time > std::chrono::minutes(1))
        events.pop_front();
    if (events.size() >= kCrashesPerMinute)
        return AfterCrash::GiveUp;
    events.push_back(now);
    return AfterCrash::Reload;
}

// Crashes and departures are kept in separate queues, so neither uses up the other's allowance.
PageController::AfterCrash PageController::webProcessEnded() { return withinLimit(m_crashes); }

PageController::AfterCrash PageController::mainFrameLeft() { return withinLimit(m_departures); }

} // namespace calvento
