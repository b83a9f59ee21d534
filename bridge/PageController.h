#pragma once

// Who the application's page is and where its navigations go, decided from
// plain values so that every port asks the same rules (and tests can ask
// them without a display). The port tells what its toolkit knows of each
// navigation and carries out the verdict.
//
//  - The main frame stays on the application's origin. Another http(s)
//    origin goes to the browser, one of the bundle's own URL schemes reaches
//    the application as an opened URL, mailto:, tel: and the like go to the
//    desktop's handler; about:, view-source:, data:, blob:, file:,
//    javascript: and the container's origin are refused.
//  - A frame of the page may show other origins, data:, blob: and about:
//    documents, but never reaches a handler: its navigations to other
//    schemes are refused.
//  - Every hand-over (browser, handler, opened URL) is limited: one per user
//    gesture, and without a gesture one every few seconds; a handler or an
//    opened URL asked for where WebKit does not say which frame asks needs
//    the gesture.
//  - Refusals are logged, each with its kind, under which the bridge log
//    collapses its repeats for a while (Log::writeCollapsed).
//  - A posted message is heard only with the page's token from the
//    application's own page.
//  - A web process that keeps crashing stops being restarted.
// Main thread only.

#include "bridge/Log.h"
#include "platform/Clock.h"

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calvento {

// Which frame a navigation is in. Unknown: the toolkit does not say (WebKit
// tells it only for redirects and responses), and the rules take the safe
// side for both.
enum class FrameKind { Main, Sub, Unknown };

enum class NavigationCause { Link, Form, Redirect, History, Reload, Other, NewWindow, Response };

struct NavigationRequest {
    std::string_view url;
    FrameKind frame { FrameKind::Unknown };
    NavigationCause cause { NavigationCause::Other };
    // WebKit says the navigation comes from a user's click or key press.
    bool userGesture { false };
    // Counts the clicks and key presses the port saw in the view: a gesture
    // is the one with this number, and is spent by one hand-over.
    uint64_t userInput { 0 };
    // The URL (or origin) of the document that asked, when the toolkit says
    // (WebKit's Referer); empty when it does not.
    std::string_view initiator {};
};

enum class Verdict { Load, OpenInBrowser, OpenExternally, DeliverToApp, Refuse };

struct NavigationDecision {
    Verdict verdict { Verdict::Refuse };
    // What to write to the bridge log; empty when nothing is (an allowed load).
    std::string logLine;
    LogLevel level { LogLevel::Info };
    // A line that a page can repeat without bound (a refusal) names its
    // kind, a fixed phrase: its repeats are collapsed under it. Empty: the
    // line is written as it is.
    std::string repeatKey;
};

// Writes the decision's line, if any, to the log: a line with a repeat key
// through Log::writeCollapsed, so that a page's storm of refusals takes one
// line and a count.
void logDecision(Log& log, const NavigationDecision& decision);

// What a URL is to the application's page.
enum class Destination {
    Own, // the application's origin
    Web, // another http(s) origin
    AppScheme, // one of the bundle's CFBundleURLTypes schemes
    External, // mailto:, tel:, smb: and any other scheme with a handler
    FrameContent, // about:blank, about:srcdoc, data:, blob:, another app: host: fine in a frame only
    Never, // javascript:, file:, view-source:, other about: pages, text that is no URL
};

class PageController {
public:
    static constexpr std::chrono::seconds kUngesturedInterval { 3 };
    static constexpr size_t kCrashesPerMinute = 3;

    // origin: "app://localhost" or a dev server's "http://127.0.0.1:5173",
    // compared exactly. appSchemes in lower case. token: the page's secret,
    // which only the application's own scripts know.
    PageController(std::string origin, std::vector<std::string> appSchemes, std::string token,
        std::shared_ptr<const platform::Clock> clock);

    static Destination destination(std::string_view url, std::string_view origin,
        const std::vector<std::string>& appSchemes);

    NavigationDecision decide(const NavigationRequest& request);
    // Whether knowing the frame would change the decision before anything
    // is requested: a navigation to another site that the application's
    // page (or an unnamed document) asked for without a link, where WebKit
    // does not say which frame goes. A port that can find out decides
    // again with the frame; otherwise the main frame's response is judged.
    bool frameMatters(const NavigationRequest& request) const;

    // Whether a document at url is the application's own page (its origin
    // and a path), the one that gets the bridge.
    bool isApplicationPage(std::string_view documentUrl) const;
    // The body of a message posted to the native handler, when it carries
    // the token and the document that posted it is the application's page.
    std::optional<std::string_view> acceptedMessage(std::string_view posted, std::string_view documentUrl) const;
    // Whether a request that names a token (a file asked for by the web
    // process module) comes from the application's page.
    bool acceptsToken(std::string_view token, std::string_view documentUrl) const;

    enum class AfterCrash { Reload, GiveUp };
    // The web process went away unasked; the page is loaded again unless
    // this is more than kCrashesPerMinute times within a minute.
    AfterCrash webProcessEnded();
    // A document that is not the application's got into the main frame and
    // the page is loaded again, unless that keeps happening (a page that
    // leaves as soon as it loads): the same limit as for crashes.
    AfterCrash mainFrameLeft();

    const std::string& origin() const { return m_origin; }
    const std::string& token() const { return m_token; }

private:
    bool askedByAnotherOrigin(const NavigationRequest& request) const;
    AfterCrash withinLimit(std::deque<Date>& events);
    NavigationDecision handOver(Verdict verdict, const NavigationRequest& request, std::string_view what);
    NavigationDecision refuse(const NavigationRequest& request, std::string_view what, std::string_view why);

    std::string m_origin;
    std::vector<std::string> m_appSchemes;
    std::string m_token;
    std::shared_ptr<const platform::Clock> m_clock;
    std::optional<uint64_t> m_spentInput;
    std::optional<Date> m_lastUngestured;
    std::deque<Date> m_crashes;
    std::deque<Date> m_departures;
};

} // namespace calvento
