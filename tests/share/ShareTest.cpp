/*
 * Drives the Share service through the bridge and checks both what the sheet shows and what the
 * caller is told. A call to share puts up a sheet and stays unanswered until the scripted user
 * ends it; running the harness until idle then delivers the answer. The presenter and its journal
 * live as long as one test, so a sheet left showing makes the next share in that test fail, and
 * tests that share repeatedly close each sheet first.
 */
#include "base/Json.h"
#include "tests/share/PresentationServicesTest.h"

using namespace calvento;
using namespace calvento::testing;
using platform::ShareItem;

namespace {

ShareItem text(std::string t) { return { ShareItem::Kind::Text, std::move(t) }; }
// Files are expected as items of this kind too, told apart from the url by their position alone.
ShareItem url(std::string u) { return { ShareItem::Kind::Url, std::move(u) }; }

class ShareTest : public PresentationServicesTest {
protected:
    // The record comes back even when the call is still waiting for the user, so its answers may
    // be empty.
    std::shared_ptr<CallRecord> share(Object options) { return h.callAndRun("Share", "share", std::move(options)); }
    // Null when nothing is presented or when the topmost controller is something else, such as the
    // browser.
    std::shared_ptr<TestingShareSheet> shownSheet() const
    {
        return std::dynamic_pointer_cast<TestingShareSheet>(presenter->topmost());
    }
};

} // namespace

TEST_F(ShareTest, MethodTableInRegistrationOrder)
{
    // The search is for the serialized text of the whole entry, so a changed method order, kind or
    // extra method makes it fail.
    auto table = json::serialize(h.bridge().serviceTable());
    EXPECT_NE(table.find(R"({"name":"Share","methods":[{"name":"canShare","kind":"promise"},{"name":"share","kind":"promise"}]})"),
        std::string::npos)
        << table;
}

TEST_F(ShareTest, CanShareIsAlwaysTrue)
{
    // The options are deliberately useless: canShare answers true without judging them.
    for (auto options : { Object {}, Object { { "text", 5 } }, Object { { "url", "not a url" }, { "files", "x" } } }) {
        auto rec = h.callAndRun("Share", "canShare", options);
        ASSERT_TRUE(rec->finished());
        EXPECT_EQ(json::serialize(rec->last().result), R"({"value":true})");
    }
    EXPECT_TRUE(presenter->journal.empty());
}

TEST_F(ShareTest, NothingToShareIsRejected)
{
    // Values of the wrong type are ignored, not reported, so each case ends with no items and the
    // same message. A files value that is a bare string is ignored even though its text would
    // convert inside an array.
    const std::pair<const char*, Object> cases[] = {
        { "no options", Object {} },
        { "only a title", Object { { "title", "Subject" } } },
        { "options of other types", Object { { "text", 7 }, { "url", true }, { "files", "file:///tmp/a.txt" } } },
        { "a url that does not convert", Object { { "url", "not a url" } } },
        { "files that do not convert", Object { { "files", Array { 1, nullptr, "has space", Object {}, "" } } } },
    };
    for (auto& [what, options] : cases)
        expectRejected(*share(options), "Must provide at least url, text or files", what);
    EXPECT_TRUE(presenter->sheets().empty());
}

TEST_F(ShareTest, ItemsComeInTheOrderTextUrlFiles)
{
    struct Case {
        const char* what;
        Object options;
        std::vector<ShareItem> items;
    };
    // The order is fixed by kind, whatever order the keys have. Unusable entries are dropped one
    // by one: of the four files in the third case, the number and the path with a space go and two
    // items remain. An empty text still counts, unlike an absent one.
    const Case cases[] = {
        { "an empty text is an item", Object { { "text", "" } }, { text("") } },
        { "a url that does not convert is dropped", Object { { "text", "Hello" }, { "url", "not a url" } }, { text("Hello") } },
        { "files: only strings that convert, in order",
            Object { { "files", Array { 1, "file:///tmp/a.txt", "/tmp/plain path", "file:///tmp/b.txt" } } },
            { url("file:///tmp/a.txt"), url("file:///tmp/b.txt") } },
        { "key order does not matter",
            Object { { "files", Array { "file:///tmp/a.txt" } }, { "url", "https://example.com/x" }, { "title", "T" }, { "text", "t" } },
            { text("t"), url("https://example.com/x"), url("file:///tmp/a.txt") } },
        { "a relative reference converts", Object { { "url", "example.com/page" } }, { url("example.com/page") } },
    };
    for (auto& c : cases) {
        auto rec = share(c.options);
        EXPECT_TRUE(rec->answers.empty()) << c.what << ": answered before the user acted";
        auto sheet = shownSheet();
        ASSERT_NE(sheet, nullptr) << c.what;
        EXPECT_EQ(sheet->items(), c.items) << c.what;
        // Closes the sheet so that the next case is not refused as already in progress.
        user->cancelSheet();
        h.runUntilIdle();
        EXPECT_TRUE(rec->finished()) << c.what;
    }
}

TEST_F(ShareTest, TitleIsTheSubjectNotAnItem)
{
    share(Object { { "text", "Body" }, { "title", "Subject" } });
    ASSERT_NE(shownSheet(), nullptr);
    EXPECT_EQ(shownSheet()->subject(), "Subject");
    EXPECT_EQ(shownSheet()->items(), std::vector { text("Body") });
    user->cancelSheet();
    h.runUntilIdle();

    // A title that is not a string does not fail the call; the sheet simply has no subject.
    share(Object { { "text", "Body" }, { "title", 3 } });
    EXPECT_EQ(shownSheet()->subject(), std::nullopt);
}

TEST_F(ShareTest, HowTheSheetEndsDecidesTheAnswer)
{
    struct Case {
        const char* what;
        std::function<bool(ScriptedUser&)> act;
        // An empty string and nullopt differ here: an activity without an identifier still
        // resolves, with activityType "", while nullopt means a rejection.
        std::optional<std::string> activityType; // resolved with this, or rejected
        std::string_view message;
    };
    const Case cases[] = {
        { "copy", [](ScriptedUser& u) { return u.pickActivity(std::string(platform::activity::kCopyToPasteboard)); },
            std::string(platform::activity::kCopyToPasteboard), {} },
        { "mail", [](ScriptedUser& u) { return u.pickActivity(std::string(platform::activity::kMail)); },
            std::string(platform::activity::kMail), {} },
        { "an activity without an identifier", [](ScriptedUser& u) { return u.completeUnnamedActivity(); }, std::string(), {} },
        { "cancel", [](ScriptedUser& u) { return u.cancelSheet(); }, std::nullopt, "Share canceled" },
        { "failure", [](ScriptedUser& u) { return u.failSheet({ "org.calvento.test", 5, "Disk full" }); }, std::nullopt,
            "Error sharing item" },
    };
    for (auto& c : cases) {
        auto rec = share(Object { { "text", "Hello" }, { "url", "https://example.com" } });
        // Asserted because an action that found nothing to act on would leave the call pending and
        // make the later checks misleading.
        ASSERT_TRUE(c.act(*user)) << c.what;
        h.runUntilIdle();
        ASSERT_TRUE(rec->finished()) << c.what;
        EXPECT_EQ(presenter->topmost(), nullptr) << c.what << ": the sheet stayed";
        if (c.activityType) {
            ASSERT_FALSE(rec->last().isRejection()) << c.what;
            EXPECT_EQ(json::serialize(rec->last().result), json::serialize(Object { { "activityType", *c.activityType } })) << c.what;
            continue;
        }
        expectRejected(*rec, c.message, c.what);
        // A failure passes the underlying error on as cause, with its domain, code and message. A
        // cancel has no underlying error, so the key must be absent.
        auto* cause = rec->last().error->getObject("cause");
        if (c.message == "Error sharing item") {
            ASSERT_NE(cause, nullptr) << c.what;
            EXPECT_EQ(json::serialize(*cause), R"({"domain":"org.calvento.test","code":5,"message":"Disk full"})");
        } else {
            EXPECT_EQ(cause, nullptr) << c.what;
        }
    }
    // The last case is the failure, so this shows that a failed sheet is hidden as well.
    EXPECT_EQ(presenter->journal.back(), "hide ShareSheet animated");
}

TEST_F(ShareTest, ASecondShareWhileTheSheetShowsIsRefusedAndTheFirstStays)
{
    auto first = share(Object { { "text", "one" } });
    auto sheet = shownSheet();
    ASSERT_NE(sheet, nullptr);
    auto second = share(Object { { "text", "two" } });
    expectRejected(*second, "Can't share while sharing is in progress", "second");
    // The same sheet object, not an equal one: the refused call neither replaced it nor stacked
    // another on top.
    EXPECT_EQ(shownSheet(), sheet);
    EXPECT_EQ(presenter->chain().size(), 1u);
    EXPECT_TRUE(first->answers.empty());
    // An arbitrary identifier shows that the service passes on what the sheet reports without
    // checking it against known activities.
    user->pickActivity("x");
    h.runUntilIdle();
    EXPECT_EQ(first->last().resultObject()->getString("activityType"), "x");
}

TEST_F(ShareTest, TheSheetGoesOnTopOfWhatIsPresentedAndIsFoundThere)
{
    // The browser must be up first, so that the sheet has something other than the root to be
    // presented from.
    ASSERT_FALSE(h.callAndRun("Browser", "open", Object { { "url", "https://example.com" } })->last().isRejection());
    auto browser = presenter->topmost();
    auto rec = share(Object { { "text", "over the browser" } });
    auto sheet = shownSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->presentingViewController(), browser);
    // Found above the browser, not only on the bridge view controller.
    expectRejected(*share(Object { { "text", "again" } }), "Can't share while sharing is in progress", "over the browser");
    user->cancelSheet();
    h.runUntilIdle();
    // Cancelling takes away the sheet alone and leaves the browser under it.
    EXPECT_EQ(presenter->topmost(), browser);
    expectRejected(*rec, "Share canceled", "first");
}

TEST_F(ShareTest, OnALargeWindowTheSheetIsACentredPopoverWithoutAnArrow)
{
    // Set before sharing, because the sheet gets its popover when it is presented.
    presenter->setWindowSize(WindowSize::Large);
    // The returned record is dropped here and fetched below by its id, "c1", as this is the first
    // call of the test.
    share(Object { { "text", "big" } });
    auto sheet = shownSheet();
    ASSERT_NE(sheet, nullptr);
    auto* popover = sheet->popoverPresentationController();
    ASSERT_NE(popover, nullptr);
    EXPECT_EQ(popover->sourceView.lock(), presenter->root());
    // A rectangle of no width or height anchors the popover to the point 640, 400 instead of to an
    // area; with no arrow directions permitted, nothing points at it.
    EXPECT_EQ(popover->sourceRect, (platform::Rect { 640, 400, 0, 0 }));
    EXPECT_EQ(popover->permittedArrowDirections, platform::kArrowDirectionNone);
    EXPECT_EQ(presenter->journal.back(), "show ShareSheet popover animated");

    // The user clicking outside closes it like a cancel.
    auto rec = h.record("c1");
    ASSERT_TRUE(user->dismissPopover());
    h.runUntilIdle();
    EXPECT_EQ(presenter->topmost(), nullptr);
    ASSERT_NE(rec, nullptr);
    expectRejected(*rec, "Share canceled", "dismissed popover");
    // Back at the compact size the next sheet has no popover, so the choice is made anew for each
    // share.
    presenter->setWindowSize(WindowSize::Compact);
    share(Object { { "text", "small" } });
    EXPECT_EQ(shownSheet()->popoverPresentationController(), nullptr);
}

TEST_F(ShareTest, WithoutTheBridgeViewControllerNoSheetIsShown)
{
    // With the root gone there is nothing to present from. The call is then neither resolved nor
    // rejected, and its record stays empty.
    presenter->destroyRoot();
    auto rec = share(Object { { "text", "nowhere" } });
    EXPECT_TRUE(rec->answers.empty());
    EXPECT_TRUE(presenter->sheets().empty());
}
