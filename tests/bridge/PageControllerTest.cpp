/*
 * Checks how navigations are sorted, where each one ends up, and whose messages the bridge
 * accepts. Most tests feed a table of requests to one controller method and compare the verdict,
 * in places with the log line too. The controller remembers spent clicks, recent hand-overs and
 * recent crashes, so tests either build a fresh fixture for each case or rely on the order of
 * their steps. Time comes from a virtual clock, which the collapsing test shares with a Log so
 * that limits and repeat windows move together.
 */
#include "bridge/PageController.h"

#include "ports/testing/VirtualClock.h"

#include <gtest/gtest.h>

namespace calvento {
namespace {

using namespace std::chrono_literals;

// The scheme is listed in lower case, and the table below also expects "Calvento-E2E:route" to
// match, so schemes are compared without regard to case.
const std::vector<std::string> kSchemes { "calvento-e2e" };

TEST(PageController, WhatEachUrlIs)
{
    struct Case {
        const char* url;
        const char* origin;
        Destination destination;
    } cases[] = {
        { "app://localhost/", "app://localhost", Destination::Own },
        { "app://localhost/deep/route?x#y", "app://localhost", Destination::Own },
        { "app://localhost", "app://localhost", Destination::Own },
        { "app://localhostile/", "app://localhost", Destination::FrameContent },
        { "app://files/Documents/a.html", "app://localhost", Destination::FrameContent },
        { "https://example.com/", "app://localhost", Destination::Web },
        { "HTTP://example.com/", "app://localhost", Destination::Web },
        { "mailto:someone@example.com", "app://localhost", Destination::External },
        { "smb://server/share", "app://localhost", Destination::External },
        { "calvento-e2e://route", "app://localhost", Destination::AppScheme },
        { "Calvento-E2E:route", "app://localhost", Destination::AppScheme },
        { "javascript:alert(1)", "app://localhost", Destination::Never },
        { "JavaScript:alert(1)", "app://localhost", Destination::Never },
        { "data:text/html,<p>", "app://localhost", Destination::FrameContent },
        { "blob:app://localhost/1234", "app://localhost", Destination::FrameContent },
        { "file:///etc/passwd", "app://localhost", Destination::Never },
        { "about:blank", "app://localhost", Destination::FrameContent },
        { "ABOUT:blank#x", "app://localhost", Destination::FrameContent },
        { "about:srcdoc", "app://localhost", Destination::FrameContent },
        { "about:config", "app://localhost", Destination::Never },
        { "view-source:app://localhost/", "app://localhost", Destination::Never },
        { "VIEW-SOURCE:app://localhost/#x", "app://localhost", Destination::Never },
        { "not a url", "app://localhost", Destination::Never },
        // A developer session's origin is exact: another port is another origin.
        { "http://127.0.0.1:5173/", "http://127.0.0.1:5173", Destination::Own },
        { "http://127.0.0.1:5174/", "http://127.0.0.1:5173", Destination::Web },
        { "http://127.0.0.1:51730/", "http://127.0.0.1:5173", Destination::Web },
        { "app://localhost/", "http://127.0.0.1:5173", Destination::FrameContent },
    };
    for (auto& c : cases)
        EXPECT_EQ(PageController::destination(c.url, c.origin, kSchemes), c.destination) << c.url << " from " << c.origin;
}

// The clock has to stay declared before the page: members are initialised in declaration order,
// and the page's initialiser reads the clock. The token "tok" is the one the message tests put in
// front of their bodies.
struct Fixture {
    std::shared_ptr<testing::VirtualClock> clock { std::make_shared<testing::VirtualClock>() };
    PageController page { "app://localhost", kSchemes, "tok", clock };
};

TEST(PageController, WhereEachNavigationGoes)
{
    using F = FrameKind;
    using C = NavigationCause;
    // The frame and the cause together decide a web address. With an unknown frame, a link, a form
    // or a new window goes to the browser while Other loads; a frame known as Main sends it out
    // even for a redirect or a response; a known Sub loads it in place.
    struct Case {
        const char* url;
        FrameKind frame;
        NavigationCause cause;
        Verdict verdict;
        const char* log; // a part of the line, or "" for none
    } cases[] = {
        { "app://localhost/next", F::Unknown, C::Link, Verdict::Load, "" },
        { "app://localhost/next", F::Sub, C::Other, Verdict::Load, "" },
        // Another site: out before any request when a document asks on purpose,
        // and whenever the frame is known to be the main one.
        { "https://example.com/", F::Unknown, C::Link, Verdict::OpenInBrowser,
            "navigation: a link to https://example.com/ goes to the desktop's default handler" },
        { "https://example.com/", F::Unknown, C::Form, Verdict::OpenInBrowser, "a link to" },
        { "https://example.com/", F::Unknown, C::NewWindow, Verdict::OpenInBrowser, "a new window for" },
        { "https://example.com/", F::Main, C::Redirect, Verdict::OpenInBrowser, "a page of https://example.com/" },
        { "https://example.com/", F::Main, C::Response, Verdict::OpenInBrowser, "a page of" },
        { "https://example.com/", F::Sub, C::Redirect, Verdict::Load, "" },
        { "https://example.com/", F::Sub, C::Link, Verdict::Load, "" },
        { "https://example.com/", F::Unknown, C::Other, Verdict::Load, "" },
        // Handlers: only for the main frame (or a frame WebKit does not name).
        { "mailto:a@example.com", F::Main, C::Other, Verdict::OpenExternally, "goes to the desktop's default handler" },
        { "mailto:a@example.com", F::Unknown, C::Link, Verdict::Refuse,
            "refused a link to mailto:a@example.com: a handler starts only from a click in the application's page" },
        { "smb://server/share", F::Unknown, C::Other, Verdict::Refuse, "a handler starts only from a click" },
        { "mailto:a@example.com", F::Sub, C::Other, Verdict::Refuse,
            "navigation: refused a frame's navigation to mailto:a@example.com: frames reach no handler" },
        { "calvento-e2e://x", F::Main, C::Link, Verdict::DeliverToApp, "calvento-e2e://x opens the application" },
        { "calvento-e2e://x", F::Unknown, C::Other, Verdict::Refuse, "a handler starts only from a click" },
        { "calvento-e2e://x", F::Sub, C::Link, Verdict::Refuse, "a frame's navigation to" },
        // Documents that are no application page.
        { "about:blank", F::Main, C::Other, Verdict::Refuse,
            "navigation: refused a page of about:blank: the main frame stays on app://localhost" },
        { "about:blank", F::Unknown, C::Link, Verdict::Refuse, "refused a link to about:blank" },
        { "about:blank", F::Unknown, C::Other, Verdict::Load, "" },
        { "about:srcdoc", F::Sub, C::Other, Verdict::Load, "" },
        { "about:config", F::Unknown, C::Other, Verdict::Refuse, "refused a page of about:config" },
        { "view-source:app://localhost/", F::Unknown, C::Other, Verdict::Refuse, "refused a page of view-source:" },
        { "javascript:alert(1)", F::Unknown, C::Other, Verdict::Refuse, "refused a page of javascript:alert(1)" },
        { "file:///etc/passwd", F::Unknown, C::Link, Verdict::Refuse, "refused a link to file:///etc/passwd" },
        { "file:///etc/passwd", F::Sub, C::Other, Verdict::Refuse, "a frame's navigation to file:" },
        { "data:text/html,x", F::Main, C::Response, Verdict::Refuse, "refused a page of data:text/html,x" },
        { "data:text/html,x", F::Sub, C::Other, Verdict::Load, "" },
        { "app://files/Documents/a.html", F::Main, C::Response, Verdict::Refuse, "refused a page of app://files/" },
        { "app://files/Documents/a.html", F::Sub, C::Other, Verdict::Load, "" },
    };
    for (auto& c : cases) {
        Fixture f; // every case with budgets of its own
        // No gesture and input 0 mean that a hand-over here draws on the allowance for scripts
        // without a click. A second one from the same controller at the same instant would be
        // refused, so a shared fixture would make later rows depend on earlier ones. The initiator
        // is the application's own page, which keeps the rule for foreign frames out of this
        // table.
        auto decision = f.page.decide({ c.url, c.frame, c.cause, false, 0, "app://localhost/" });
        EXPECT_EQ(decision.verdict, c.verdict) << c.url;
        // The table holds only a part of each line, enough to tell the wording of one reason from
        // another. An empty entry is stricter: the decision must then carry no line at all.
        if (*c.log)
            EXPECT_NE(decision.logLine.find(c.log), std::string::npos) << c.url << ": " << decision.logLine;
        else
            EXPECT_EQ(decision.logLine, "") << c.url;
        // A refusal, which a page can repeat, is of a kind; a hand-over is told once.
        EXPECT_EQ(decision.repeatKey.empty(), decision.verdict != Verdict::Refuse) << c.url << ": " << decision.repeatKey;
    }
}

TEST(PageController, AFrameOfAnotherOriginFollowsItsOwnLinks)
{
    // The initiator is the document that asked. A link or form from a foreign origin loads where
    // it is, since that frame is following its own links, but a new window goes to the browser
    // whoever asked. An empty initiator is treated like the application's page, and its scheme may
    // be written in capitals.
    struct Case {
        const char* initiator;
        NavigationCause cause;
        Verdict verdict;
    } cases[] = {
        { "", NavigationCause::Link, Verdict::OpenInBrowser }, // WebKit did not say: out
        { "app://localhost/", NavigationCause::Link, Verdict::OpenInBrowser },
        { "APP://localhost/route", NavigationCause::Form, Verdict::OpenInBrowser },
        { "http://127.0.0.1:4000/frame.html", NavigationCause::Link, Verdict::Load },
        { "https://widget.example/", NavigationCause::Form, Verdict::Load },
        { "https://widget.example/", NavigationCause::NewWindow, Verdict::OpenInBrowser },
    };
    for (auto& c : cases) {
        Fixture f;
        // A real gesture with input 1 on a fresh controller leaves the hand-over budget untouched,
        // so the initiator and the cause alone explain the verdict.
        auto d = f.page.decide({ "https://example.com/next", FrameKind::Unknown, c.cause, true, 1, c.initiator });
        EXPECT_EQ(d.verdict, c.verdict) << "from " << c.initiator;
    }
    // It reaches no handler that way either.
    Fixture f;
    // The click is genuine and unspent, and still the handler is refused, because the request
    // comes from a known subframe.
    EXPECT_EQ(f.page.decide({ "mailto:a@example.com", FrameKind::Sub, NavigationCause::Link, true, 1,
                                "https://widget.example/" })
                  .verdict,
        Verdict::Refuse);
}

TEST(PageController, WhenTheFrameWouldChangeTheDecision)
{
    using C = NavigationCause;
    // In this table the frame matters only when four things meet: a web address, an unknown frame,
    // the cause Other, and an initiator that is the application's page or is not given. A foreign
    // initiator, a link or a history step settles the answer without knowing the frame.
    struct Case {
        const char* url;
        FrameKind frame;
        NavigationCause cause;
        const char* initiator;
        bool matters;
    } cases[] = {
        { "https://example.com/", FrameKind::Unknown, C::Other, "app://localhost/", true }, // location = ...
        { "https://example.com/", FrameKind::Unknown, C::Other, "", true },
        { "https://example.com/", FrameKind::Unknown, C::Other, "https://widget.example/", false },
        { "https://example.com/", FrameKind::Unknown, C::Link, "", false }, // goes out anyway
        { "https://example.com/", FrameKind::Main, C::Other, "", false },
        { "https://example.com/", FrameKind::Sub, C::Other, "", false },
        { "https://example.com/", FrameKind::Unknown, C::History, "", false },
        { "app://localhost/next", FrameKind::Unknown, C::Other, "", false },
        { "mailto:a@example.com", FrameKind::Unknown, C::Other, "", false },
        { "about:blank", FrameKind::Unknown, C::Other, "", false },
    };
    // One fixture serves all rows, unlike in the tests of decide(), since asking whether the frame
    // matters must not use up any hand-over.
    Fixture f;
    for (auto& c : cases)
        EXPECT_EQ(f.page.frameMatters({ c.url, c.frame, c.cause, false, 0, c.initiator }), c.matters)
            << c.url << " from " << c.initiator;
}

TEST(PageController, OneHandOverPerGestureAndFewWithout)
{
    Fixture f;
    // The input number identifies the click. Two requests with the same number and a gesture count
    // as one click, however many times the page asks.
    auto open = [&](bool gesture, uint64_t input) {
        return f.page.decide({ "https://example.com/", FrameKind::Unknown, NavigationCause::Link, gesture, input }).verdict;
    };
    // The steps share one controller, so their order matters. The script's hand-over at 10 ms
    // starts the interval; the attempt at 2,910 ms, 2.9 s later, is refused, and the one at 3,110
    // ms, 3.1 s later, passes. The refused attempts in between must not restart the interval, or
    // the last script would still be held back. Clicks have their own budget, so click 3 passes at
    // the same instant as that script.
    struct Step {
        const char* what;
        std::chrono::milliseconds advance;
        bool gesture;
        uint64_t input;
        Verdict verdict;
    } steps[] = {
        { "a click", 0ms, true, 1, Verdict::OpenInBrowser },
        { "the same click again (window.open in a loop)", 0ms, true, 1, Verdict::Refuse },
        { "and again", 0ms, true, 1, Verdict::Refuse },
        { "a second click", 10ms, true, 2, Verdict::OpenInBrowser },
        { "a script without a click", 0ms, false, 2, Verdict::OpenInBrowser },
        { "another script at once", 100ms, false, 2, Verdict::Refuse },
        { "just before the interval", 2800ms, false, 2, Verdict::Refuse },
        { "after the interval", 200ms, false, 2, Verdict::OpenInBrowser },
        { "a click is not held back by scripts", 0ms, true, 3, Verdict::OpenInBrowser },
    };
    for (auto& s : steps) {
        f.clock->advance(s.advance);
        EXPECT_EQ(open(s.gesture, s.input), s.verdict) << s.what;
    }
    // A handler from an unnamed frame takes a click of its own, spent once.
    auto mail = [&](uint64_t input) {
        return f.page.decide({ "mailto:a@example.com", FrameKind::Unknown, NavigationCause::Link, true, input }).verdict;
    };
    // The last step above used click 3 to open the browser, so web addresses and handlers draw on
    // the same click.
    EXPECT_EQ(mail(3), Verdict::Refuse) << "a click already spent";
    EXPECT_EQ(mail(4), Verdict::OpenExternally) << "a new click";
}

TEST(PageController, RepeatedRefusalsAreCollapsed)
{
    Fixture f;
    Log log;
    // The log has to run on the controller's clock; otherwise advancing the fixture would never
    // end a repeat window.
    log.setClock(f.clock);
    std::vector<std::string> lines;
    log.setSink([&](LogLevel, std::string_view line) { lines.emplace_back(line); });
    auto decide = [&](const NavigationRequest& request) {
        auto decision = f.page.decide(request);
        // The decision carries its own line and repeat key, and logDecision turns them into a
        // plain or a collapsed write. decide() alone writes nothing to this log.
        logDecision(log, decision);
        return decision.verdict;
    };
    auto frameStorm = [&](int count) {
        for (int i = 0; i < count; ++i) {
            auto url = "mailto:x" + std::to_string(i);
            EXPECT_EQ(decide({ url, FrameKind::Sub, NavigationCause::Other, false, 0 }), Verdict::Refuse);
        }
    };
    // The address changes with each request, x0 to x199, but the kind of refusal does not, so only
    // x0 is written and 199 are counted.
    frameStorm(200);
    ASSERT_EQ(lines, std::vector<std::string> { "navigation: refused a frame's navigation to mailto:x0: frames reach no handler" });
    // Schemes a page makes up are no kinds of their own.
    for (int i = 0; i < 50; ++i) {
        auto url = std::to_string(i) + ":y";
        // The addresses run from "x0:y" to "x49:y", each with a new scheme. They join the count of
        // the mailto refusals, which brings it to 249.
        decide({ "x" + url, FrameKind::Sub, NavigationCause::Other, false, 0 });
    }
    EXPECT_EQ(lines.size(), 1u);
    // Another kind of refusal has a line of its own, and so do the hand-overs past the limit.
    f.clock->advance(1s);
    // This kind's window starts at 1 s, one second after that of the frame refusals. The
    // difference is what lets the two windows end separately further down.
    decide({ "javascript:1", FrameKind::Main, NavigationCause::Other, false, 0 });
    for (int i = 0; i < 30; ++i)
        decide({ "https://example.com/", FrameKind::Unknown, NavigationCause::Link, true, 1 });
    // All thirty requests carry click 1: the first is handed over, the second writes the refusal,
    // and 28 more are only counted. With the mailto line and the javascript line that makes four.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "navigation: refused a page of javascript:1: the main frame stays on app://localhost");
    EXPECT_EQ(lines[2], "navigation: a link to https://example.com/ goes to the desktop's default handler");
    // Only the start of the line is compared, so the wording after "one hand-over per click" may
    // change without breaking the test.
    EXPECT_EQ(lines[3].find("navigation: refused a link to https://example.com/: one hand-over per click"), 0u) << lines[3];
    // Once a kind's window is over, the next line first tells how many of
    // it were not written.
    f.clock->advance(Log::kRepeatWindow - 1s);
    // The clock stands at exactly one window length, so the frame refusals opened at 0 s are over
    // while the two kinds opened at 1 s are still collecting.
    frameStorm(1);
    f.clock->advance(1s);
    // At 11 s the remaining windows are over as well. The hand-over refusals report their 28,
    // although the line being written is of another kind; the javascript kind had no repeats and
    // therefore reports nothing.
    decide({ "javascript:2", FrameKind::Main, NavigationCause::Other, false, 0 });
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()),
        (std::vector<std::string> {
            "navigation: refused a frame's navigation to a handler \u2026 and 249 more in the last 10 s",
            "navigation: refused a frame's navigation to mailto:x0: frames reach no handler",
            "navigation: refused a hand-over past the limit \u2026 and 28 more in the last 10 s",
            "navigation: refused a page of javascript:2: the main frame stays on app://localhost",
        }));
}

TEST(PageController, OnlyTheApplicationsPageIsHeard)
{
    Fixture f;
    struct Case {
        const char* posted;
        const char* document;
        std::optional<std::string_view> body;
    } cases[] = {
        { "tok{\"a\":1}", "app://localhost/", std::string_view("{\"a\":1}") },
        { "tok{}", "app://localhost/route?x", std::string_view("{}") },
        { "{}", "app://localhost/", std::nullopt },
        { "tox{}", "app://localhost/", std::nullopt },
        { "tok{}", "app://localhost", std::nullopt },
        { "tok{}", "app://localhostile/", std::nullopt },
        { "tok{}", "app://files/Documents/a.html", std::nullopt },
        { "tok{}", "about:blank", std::nullopt },
        { "tok{}", "", std::nullopt },
    };
    for (auto& c : cases)
        EXPECT_EQ(f.page.acceptedMessage(c.posted, c.document), c.body) << c.posted << " from " << c.document;
    // Here the token stands alone and must match in full: a longer one, a shorter one and an empty
    // one are all refused. The right token from another document is refused too, so both
    // conditions have to hold.
    struct TokenCase {
        const char* token;
        const char* document;
        bool accepted;
    } tokens[] = {
        { "tok", "app://localhost/", true },
        { "tok", "app://localhost/deep/route", true },
        { "tokx", "app://localhost/", false },
        { "to", "app://localhost/", false },
        { "", "app://localhost/", false },
        { "tok", "app://files/Documents/a.html", false },
        { "tok", "http://127.0.0.1:4000/", false },
    };
    for (auto& c : tokens)
        EXPECT_EQ(f.page.acceptsToken(c.token, c.document), c.accepted) << c.token << " from " << c.document;
}

TEST(PageController, AWebProcessThatKeepsCrashingIsNotRestarted)
{
    Fixture f;
    using A = PageController::AfterCrash;
    // The crashes fall at 0, 10, 20, 30 and 61 s. The one at 30 s is the fourth within a minute
    // and is given up on. At 61 s the first has aged out, and the given-up crash must not count
    // either: 10, 20, 30 and 61 would again make four.
    struct Step {
        std::chrono::seconds advance;
        A after;
    } steps[] = {
        { 0s, A::Reload }, { 10s, A::Reload }, { 10s, A::Reload },
        { 10s, A::GiveUp }, // the fourth within a minute
        { 31s, A::Reload }, // the first has left the minute
    };
    int n = 0;
    for (auto& s : steps) {
        f.clock->advance(s.advance);
        EXPECT_EQ(f.page.webProcessEnded(), s.after) << "crash " << ++n;
    }
    // A page that keeps leaving is counted the same way, on its own.
    Fixture g;
    // The clock stands still here, so three reloads at one instant are still within the limit.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(g.page.mainFrameLeft(), A::Reload) << i;
    EXPECT_EQ(g.page.webProcessEnded(), A::Reload) << "crashes are counted apart";
    // The fourth departure is refused on the strength of the three before it; the crash in between
    // neither added to them nor cleared them.
    EXPECT_EQ(g.page.mainFrameLeft(), A::GiveUp);
}

} // namespace
} // namespace calvento
