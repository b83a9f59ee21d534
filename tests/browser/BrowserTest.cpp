/*
 * Calls the browser service through the bridge and checks the answers, the events and what the
 * presenter was told to show. The presenter decides when animations end, the scripted user presses
 * buttons and finishes page loads, and the harness runs queued work, so a test can look at the
 * state between the start of a step and its completion. Order matters: animations are held before
 * the call whose completion should wait, then finished, and the queues are run until idle before
 * answers or events are read. Every test but the last shares the fixture's set-up; the last wires
 * its own harness so that the service's queue can be pumped separately.
 */
#include "base/Json.h"
#include "tests/share/PresentationServicesTest.h"

using namespace calvento;
using namespace calvento::testing;
using platform::ModalPresentationStyle;

namespace {

class BrowserTest : public PresentationServicesTest {
protected:
    // The base set-up runs first because listening needs its harness. With both events listened to
    // from the start, a count of zero means that the event was not sent, not that nobody was there
    // to hear it.
    void SetUp() override
    {
        PresentationServicesTest::SetUp();
        h.listen("Browser", "browserPageLoaded");
        h.listen("Browser", "browserFinished");
    }

    // The returned record may still be without an answer, for instance while animations are held,
    // so check finished() or answers before reading last().
    std::shared_ptr<CallRecord> open(Object options) { return h.callAndRun("Browser", "open", std::move(options)); }
    std::shared_ptr<CallRecord> openUrl(std::string url) { return open(Object { { "url", url } }); }
    size_t events(std::string_view name) const { return h.eventsNamed(name).size(); }
    // Looks just at what the root presents directly. The result is null when nothing is presented
    // and also when it is something other than a browser, such as a share sheet.
    std::shared_ptr<TestingBrowser> shownBrowser() const
    {
        return std::dynamic_pointer_cast<TestingBrowser>(presenter->root()->presentedViewController());
    }
    // Success here means resolved without a value. The ASSERT leaves this helper alone and not the
    // calling test, so a caller goes on after a failure; it is there to keep last() from being
    // read on an unanswered call.
    static void expectResolvedEmpty(const CallRecord& rec, std::string_view what)
    {
        ASSERT_TRUE(rec.finished()) << what;
        EXPECT_FALSE(rec.last().isRejection()) << what << ": " << rec.last().message();
        EXPECT_FALSE(rec.last().hasResult) << what;
    }
};

} // namespace

// Searches for a substring because the table lists other services too. The fragment fixes the
// order of the methods, open before close, as well as their names and kinds.
TEST_F(BrowserTest, MethodTableInRegistrationOrder)
{
    auto table = json::serialize(h.bridge().serviceTable());
    EXPECT_NE(table.find(R"({"name":"Browser","methods":[{"name":"open","kind":"promise"},{"name":"close","kind":"promise"}]})"),
        std::string::npos)
        << table;
}

// Two different refusals: a missing, mistyped or malformed url gets the "valid URL" message, while
// one that parses but has an unsuitable scheme, or none, gets "Unable to display URL". So
// "example.com/page" belongs to the second group.
TEST_F(BrowserTest, OpenRejectsWhatItCannotShow)
{
    struct Case {
        const char* what;
        Object options;
        std::string_view message;
    };
    const Case cases[] = {
        { "no url", Object {}, "Must provide a valid URL to open" },
        { "url of another type", Object { { "url", 42 } }, "Must provide a valid URL to open" },
        { "empty url", Object { { "url", "" } }, "Must provide a valid URL to open" },
        { "not a URL", Object { { "url", "https://exa mple.com" } }, "Must provide a valid URL to open" },
        { "broken escape", Object { { "url", "https://example.com/%zz" } }, "Must provide a valid URL to open" },
        { "ftp", Object { { "url", "ftp://example.com/file" } }, "Unable to display URL" },
        { "mailto", Object { { "url", "mailto:someone@example.com" } }, "Unable to display URL" },
        { "file", Object { { "url", "file:///etc/passwd" } }, "Unable to display URL" },
        { "no scheme", Object { { "url", "example.com/page" } }, "Unable to display URL" },
        { "javascript", Object { { "url", "javascript:alert(1)" } }, "Unable to display URL" },
    };
    for (auto& c : cases) {
        auto rec = open(c.options);
        expectRejected(*rec, c.message, c.what);
    }
    // Checked once after the loop, which covers all cases: a refused call creates no browser and
    // shows nothing.
    EXPECT_TRUE(presenter->browsers().empty());
    EXPECT_TRUE(presenter->journal.empty());
}

TEST_F(BrowserTest, OpenResolvesOnceTheBrowserHasBeenPresented)
{
    // Held before the call, so the presentation starts but cannot complete, and the promise has to
    // stay open.
    presenter->holdAnimations(true);
    // The mixed case shows two things: the scheme is accepted whatever its case, and the address
    // reaches the browser unchanged.
    auto rec = openUrl("HTTPS://Example.com/Start?q=1");
    EXPECT_TRUE(rec->answers.empty()) << "resolved before the presentation completed";
    auto shown = shownBrowser();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->url(), "HTTPS://Example.com/Start?q=1");
    EXPECT_EQ(shown->modalPresentationStyle(), ModalPresentationStyle::FullScreen);
    EXPECT_EQ(shown->popoverPresentationController(), nullptr);
    EXPECT_EQ(shown->preferredBarTintColor(), std::nullopt);
    EXPECT_EQ(presenter->journal, std::vector<std::string> { "show Browser animated" });

    // Completes the presentation; the queues then run whatever that completion scheduled, and
    // after that the answer must be there.
    presenter->finishAnimations();
    h.runUntilIdle();
    expectResolvedEmpty(*rec, "open");
    EXPECT_TRUE(shown->isShown());
    // Being presented is neither a page load nor a finish. The counts are unsigned, so a sum of
    // zero means that both are zero.
    EXPECT_EQ(events("browserPageLoaded") + events("browserFinished"), 0u);
}

// Accepts three, six or eight hex digits, with the hash optional. In "00ff0080" the last pair is
// alpha: 0x80 is 128, so 128/255, about 0.5. In "#00F" each digit stands for a pair, giving
// 0000FF. A colour name, five digits or a number give no tint, yet the open still resolves.
TEST_F(BrowserTest, ToolbarColorTintsOnlyWhenItParses)
{
    struct Case {
        Value color;
        std::optional<platform::Rgba> tint;
    };
    const Case cases[] = {
        { "#FF0000", platform::Rgba { 1, 0, 0, 1 } },
        { "00ff0080", platform::Rgba { 0, 1, 0, 128 / 255.0 } },
        { "#00F", platform::Rgba { 0, 0, 1, 1 } },
        { "red", std::nullopt },
        { "#12345", std::nullopt },
        { 0xFF0000, std::nullopt },
    };
    for (auto& c : cases) {
        auto what = json::serialize(c.color);
        auto rec = open(Object { { "url", "https://example.com" }, { "toolbarColor", c.color } });
        expectResolvedEmpty(*rec, what);
        auto shown = shownBrowser();
        ASSERT_NE(shown, nullptr) << what;
        EXPECT_EQ(shown->preferredBarTintColor(), c.tint) << what;
        // The next case needs a closed browser, since an open is refused while one is showing.
        h.callAndRun("Browser", "close");
    }
}

// The size is taken for a popover with both width and height as numbers. With width 300 and height
// "400" the string does not count, and the width is then dropped as well. The style name is
// case-sensitive, and "Popover" falls back to full screen.
TEST_F(BrowserTest, PresentationStyleAndPopoverPlacement)
{
    struct Case {
        const char* what;
        Object extra;
        ModalPresentationStyle style;
        std::optional<platform::Size> size;
    };
    const Case cases[] = {
        { "popover with a size", Object { { "presentationStyle", "popover" }, { "width", 300 }, { "height", 400 } },
            ModalPresentationStyle::Popover, platform::Size { 300, 400 } },
        { "popover without a size", Object { { "presentationStyle", "popover" } }, ModalPresentationStyle::Popover, std::nullopt },
        { "popover with a width only", Object { { "presentationStyle", "popover" }, { "width", 300 } }, ModalPresentationStyle::Popover,
            std::nullopt },
        { "popover with a height of another type", Object { { "presentationStyle", "popover" }, { "width", 300 }, { "height", "400" } },
            ModalPresentationStyle::Popover, std::nullopt },
        { "other letter case", Object { { "presentationStyle", "Popover" }, { "width", 300 }, { "height", 400 } },
            ModalPresentationStyle::FullScreen, std::nullopt },
        { "full screen ignores the size", Object { { "presentationStyle", "fullscreen" }, { "width", 300 }, { "height", 400 } },
            ModalPresentationStyle::FullScreen, std::nullopt },
    };
    for (auto& c : cases) {
        // A copy, because the table is const and the url still has to be added.
        Object options = c.extra;
        options.set("url", "https://example.com");
        expectResolvedEmpty(*open(options), c.what);
        auto shown = shownBrowser();
        ASSERT_NE(shown, nullptr) << c.what;
        EXPECT_EQ(shown->modalPresentationStyle(), c.style) << c.what;
        EXPECT_EQ(shown->preferredContentSize(), c.size) << c.what;
        auto* popover = shown->popoverPresentationController();
        if (c.style == ModalPresentationStyle::Popover) {
            ASSERT_NE(popover, nullptr) << c.what;
            EXPECT_EQ(popover->sourceView.lock(), presenter->root()) << c.what;
            // The source rect has no extent, so the popover is anchored to a point, and no arrow
            // is permitted to point at it.
            EXPECT_EQ(popover->sourceRect, (platform::Rect { 640, 400, 0, 0 })) << c.what;
            EXPECT_EQ(popover->permittedArrowDirections, platform::kArrowDirectionNone) << c.what;
            // The popover refers to its delegate weakly, so a successful lock also proves that
            // something else keeps the delegate alive after open has returned.
            EXPECT_NE(popover->delegate.lock(), nullptr) << c.what << ": the user's dismissal would go unheard";
        } else {
            EXPECT_EQ(popover, nullptr) << c.what;
        }
        h.callAndRun("Browser", "close");
    }
}

// The refused call asks for another url, a tint and a popover. If its options were applied before
// the refusal, the shown browser would differ in one of the checks below.
TEST_F(BrowserTest, OneBrowserAtATimeAndTheShownOneIsUntouched)
{
    expectResolvedEmpty(*openUrl("https://first.example"), "first");
    auto first = shownBrowser();
    // A copy taken before the second call; equality afterwards means that nothing was shown or
    // hidden in between.
    auto journal = presenter->journal;
    expectRejected(*open(Object { { "url", "https://second.example" }, { "toolbarColor", "#FF0000" },
                       { "presentationStyle", "popover" } }),
        "Unable to display URL", "second");
    EXPECT_EQ(shownBrowser(), first);
    EXPECT_EQ(first->url(), "https://first.example");
    EXPECT_EQ(first->preferredBarTintColor(), std::nullopt);
    EXPECT_EQ(first->modalPresentationStyle(), ModalPresentationStyle::FullScreen);
    EXPECT_EQ(presenter->browsers().size(), 1u);
    EXPECT_EQ(presenter->journal, journal);
}

// Two loads finish in each round but one event is expected: the first load counts even when it
// fails, and the later one is ignored.
TEST_F(BrowserTest, PageLoadedFiresAfterTheFirstLoadWhetherOrNotItSucceeded)
{
    for (auto outcome : { LoadOutcome::Succeeds, LoadOutcome::Fails }) {
        // Events accumulate over the test, so the second round would otherwise count the first
        // round's event too.
        h.clearEvents();
        openUrl("https://example.com");
        ASSERT_TRUE(user->pageFinishesLoading(outcome));
        ASSERT_TRUE(user->pageFinishesLoading(LoadOutcome::Succeeds)); // a later load: not the first
        h.runUntilIdle();
        auto loaded = h.eventsNamed("browserPageLoaded");
        ASSERT_EQ(loaded.size(), 1u);
        EXPECT_EQ(loaded[0].data, std::nullopt);
        // Gives the next outcome a new browser with a first load of its own.
        h.callAndRun("Browser", "close");
    }
}

TEST_F(BrowserTest, TheEventIsNotRetainedForALateListener)
{
    // Undoes the subscription from SetUp, so that the event fires while nobody listens. Listening
    // afterwards must not deliver it.
    h.unlisten("Browser", "browserPageLoaded");
    openUrl("https://example.com");
    user->pageFinishesLoading(LoadOutcome::Succeeds);
    h.runUntilIdle();
    h.listen("Browser", "browserPageLoaded");
    EXPECT_EQ(events("browserPageLoaded"), 0u);
}

TEST_F(BrowserTest, DoneForgetsTheBrowserAtOnceAndFinishesAfterTheDismissal)
{
    openUrl("https://example.com");
    // Held after the first open has run, so it delays the dismissal and the second open but not
    // the first presentation.
    presenter->holdAnimations(true);
    ASSERT_TRUE(user->pressDone());
    h.runUntilIdle();
    EXPECT_EQ(presenter->journal.back(), "hide Browser animated");
    EXPECT_EQ(events("browserFinished"), 0u) << "before the dismissal completed";

    // Already forgotten: a new "open" is accepted while the dismissal runs.
    auto again = openUrl("https://again.example");
    // Accepted but unanswered, as its own presentation waits for the held animation; a refusal
    // would have produced an answer already.
    EXPECT_TRUE(again->answers.empty());
    EXPECT_EQ(presenter->browsers().size(), 2u);

    presenter->finishAnimations();
    h.runUntilIdle();
    auto finished = h.eventsNamed("browserFinished");
    // One event for the browser that was dismissed, none for the newly opened one.
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].data, std::nullopt);
    expectResolvedEmpty(*again, "open during the dismissal");
}

// The user closes the popover here without pressing Done. The service must end up in the same
// state: the event is sent, close finds nothing to close, and a new open is accepted.
TEST_F(BrowserTest, TheUserDismissingThePopoverFinishesIt)
{
    open(Object { { "url", "https://example.com" }, { "presentationStyle", "popover" } });
    ASSERT_TRUE(user->dismissPopover());
    h.runUntilIdle();
    EXPECT_EQ(events("browserFinished"), 1u);
    EXPECT_EQ(presenter->root()->presentedViewController(), nullptr);
    expectRejected(*h.callAndRun("Browser", "close"), "No active window to close!", "close after the user dismissed it");
    expectResolvedEmpty(*openUrl("https://next.example"), "next open");
}

TEST_F(BrowserTest, DoneIsScriptedForOnceTheBrowserIsShown)
{
    // Both actions are queued before a browser exists and take place during the open below, which
    // brings pending() from 2 to 0. The events must arrive in the order of the script.
    user->pageFinishesLoading(LoadOutcome::Fails, When::OnceShown);
    user->pressDone(When::OnceShown);
    EXPECT_EQ(user->pending(), 2u);
    auto rec = openUrl("https://example.com");
    expectResolvedEmpty(*rec, "open");
    EXPECT_EQ(user->pending(), 0u);
    ASSERT_EQ(h.events().size(), 2u);
    EXPECT_EQ(h.events()[0].event, "browserPageLoaded");
    EXPECT_EQ(h.events()[1].event, "browserFinished");
    expectResolvedEmpty(*openUrl("https://second.example"), "second open");
}

// Differs from Done in two ways: close sends no browserFinished, and the browser stays current
// until its dismissal completes, so an open in between is refused and not accepted.
TEST_F(BrowserTest, CloseDismissesWithoutAnEventAndResolvesAfterwards)
{
    expectRejected(*h.callAndRun("Browser", "close"), "No active window to close!", "close with no browser");

    openUrl("https://example.com");
    presenter->holdAnimations(true);
    auto close = h.callAndRun("Browser", "close");
    EXPECT_TRUE(close->answers.empty()) << "resolved before the dismissal completed";
    // Still current until the dismissal completes.
    expectRejected(*openUrl("https://during.example"), "Unable to display URL", "open during close");
    presenter->finishAnimations();
    h.runUntilIdle();
    expectResolvedEmpty(*close, "close");
    EXPECT_EQ(events("browserFinished"), 0u);
    EXPECT_EQ(presenter->root()->presentedViewController(), nullptr);
    // Stops the holding so that the open below can be answered within its own call.
    presenter->holdAnimations(false);
    expectResolvedEmpty(*openUrl("https://after.example"), "open after close");
}

TEST_F(BrowserTest, TheHandlerOutlivesItsBrowser)
{
    openUrl("https://example.com");
    // Taken before the close, because shownBrowser() finds nothing afterwards.
    auto first = presenter->browsers().front();
    h.callAndRun("Browser", "close");
    // A closed browser that still reports its first load is heard.
    first->finishInitialLoad(true);
    h.runUntilIdle();
    EXPECT_EQ(events("browserPageLoaded"), 1u);
}

// With the root gone there is nothing to present on or dismiss from, and both promises stay
// pending. The browser from the first open still counts as current: close does not report a
// missing window, and another open is refused.
TEST_F(BrowserTest, WithoutTheBridgeViewControllerCallsStayUnanswered)
{
    presenter->destroyRoot();
    auto rec = openUrl("https://example.com");
    EXPECT_TRUE(rec->answers.empty());
    auto close = h.callAndRun("Browser", "close");
    EXPECT_TRUE(close->answers.empty());
    expectRejected(*openUrl("https://other.example"), "Unable to display URL", "still current");
}

// Something other than a browser is in the way here. The open must get its refusal immediately and
// not wait for a presentation that cannot start; once the sheet is cancelled the same call
// succeeds.
TEST_F(BrowserTest, OpenOverAShareSheetIsRefusedRatherThanLeftHanging)
{
    auto share = h.callAndRun("Share", "share", Object { { "text", "hello" } });
    ASSERT_NE(presenter->topmost(), nullptr);
    expectRejected(*openUrl("https://example.com"), "Unable to display URL", "over the sheet");
    user->cancelSheet();
    h.runUntilIdle();
    expectResolvedEmpty(*openUrl("https://example.com"), "after the sheet");
    EXPECT_EQ(share->last().message(), "Share canceled");
}

// The presenter uses the harness queue and the service the separate one, so callAndRun leaves the
// service's scheduled steps waiting. By the end nothing has been shown and open has no answer,
// while close has been rejected.
TEST(BrowserServiceLifetime, ScheduledStepsHoldTheServiceWeakly)
{
    // The service's main-queue steps go to a queue of their own, pumped only
    // after the service is gone.
    BridgeHarness h;
    auto presenter = TestingPresenter::create(h.mainQueue);
    auto laterPump = std::make_shared<Pump>();
    std::shared_ptr<platform::TaskQueue> later = laterPump->makeQueue("main, later");
    h.addService("Browser", [&](Bridge&) { return browser::makeBrowserService({ later, presenter }); });
    h.start();
    // Weak on purpose: a shared pointer held here would keep the service alive and the expired()
    // check below would fail.
    std::weak_ptr<Service> service = h.bridge().service("Browser");
    auto open = h.callAndRun("Browser", "open", Object { { "url", "https://example.com" }, { "presentationStyle", "popover" } });
    auto close = h.callAndRun("Browser", "close");
    // The browser is created during the call itself, while showing it is one of the steps still
    // waiting; the journal stays empty to the end.
    ASSERT_EQ(presenter->browsers().size(), 1u);
    h.bridge().destroyServices();
    // A waiting step that owned the service would keep it alive and fail here.
    EXPECT_TRUE(service.expired());
    // Runs the leftover steps without their service, so they must notice that it is gone. The
    // harness queue follows, in case they put work on it.
    laterPump->runUntilIdle();
    h.runUntilIdle();
    EXPECT_TRUE(presenter->journal.empty());
    EXPECT_TRUE(open->answers.empty());
    ASSERT_TRUE(close->finished());
    EXPECT_EQ(close->last().message(), "No active window to close!");
}
