// The notification center's scheduler on the virtual clock: when requests
// fire, how repeating ones re-arm, local time and daylight-saving changes.

#include "NotificationTestSupport.h"

#include "platform/ThreadQueue.h"

namespace calvento::testing {
namespace {

using platform::AuthorizationStatus;

// Keeps the order of the list, so a test compares order and dates in one step. As text, a failed
// comparison prints readable times.
std::vector<std::string> isoTimes(const std::vector<platform::DeliveredNotification>& list)
{
    std::vector<std::string> out;
    for (auto& d : list)
        out.push_back(d.date.toIsoString());
    return out;
}

// Reads the presenter's log rather than the delivered list, because the delivered list keeps one
// entry per identifier and would hide the earlier fires of a repeating request. It holds a
// reference, so the rig must outlive it; the tests use it as a temporary within one expression.
struct Fired {
    ServiceRig& rig;
    // Every moment the presenter showed the notification with this identifier.
    std::vector<std::string> times(const std::string& identifier) const
    {
        std::vector<std::string> out;
        for (auto& s : rig.notifications.presenter->shown)
            if (s.notification.request.identifier == identifier)
                out.push_back(s.notification.date.toIsoString());
        return out;
    }
};

TEST(Scheduler, RepeatingAtFiresAtTheDateAndThenEveryInterval)
{
    ServiceRig rig;
    rig.notifications.center->setAuthorizationStatus(AuthorizationStatus::Authorized);
    // The distance from now to `at` becomes the repeat interval. The rig's clock starts at
    // 2027-01-01T00:00:00Z, so `at` is 00:02 and the interval is two minutes. Seven one-minute
    // steps then cover the fires at 00:02, 00:04 and 00:06 and stop before the one at 00:08.
    rig.schedule({ notification(1, { { "schedule", Object { { "at", Date { rig.harness.clock->now().time + 2min } }, { "repeats", true } } } }) });
    for (int minute = 1; minute <= 7; ++minute)
        rig.advance(1min);
    EXPECT_EQ(Fired { rig }.times("1"),
        (std::vector<std::string> { "2027-01-01T00:02:00Z", "2027-01-01T00:04:00Z", "2027-01-01T00:06:00Z" }));
    EXPECT_EQ(rig.pendingIds(), std::vector<std::string> { "1" }) << "a repeating request stays pending";
    // Three fires leave a single delivered entry carrying the last date: a later fire replaces the
    // earlier one with the same identifier.
    EXPECT_EQ(isoTimes(rig.delivered()), std::vector<std::string> { "2027-01-01T00:06:00Z" }) << "one per identifier";
    EXPECT_EQ(rig.notifications.center->nextFireDate()->toIsoString(), "2027-01-01T00:08:00Z");
}

TEST(Scheduler, OnceAtFiresOnceAndLeavesThePendingList)
{
    ServiceRig rig;
    rig.notifications.center->setAuthorizationStatus(AuthorizationStatus::Authorized);
    rig.schedule({ notification(1, { { "schedule", Object { { "at", Date { rig.harness.clock->now().time + 30s } } } } }) });
    // 29 s and then 1 s bracket the due moment: nothing may fire a second early, and the request
    // must fire when the clock equals its date, not just once it has passed it.
    rig.advance(29s);
    EXPECT_TRUE(rig.delivered().empty());
    rig.advance(1s);
    EXPECT_EQ(rig.deliveredIds(), std::vector<std::string> { "1" });
    EXPECT_TRUE(rig.pending().empty());
    // Ten more minutes would bring out a second fire if the request had been re-armed by mistake.
    rig.advance(10min);
    EXPECT_EQ(Fired { rig }.times("1").size(), 1u);
}

TEST(Scheduler, DueRequestsFireInFireDateOrder)
{
    ServiceRig rig;
    rig.notifications.center->setAuthorizationStatus(AuthorizationStatus::Authorized);
    auto now = rig.harness.clock->now();
    // Identifiers and dates are in different orders on purpose: 1 is due after three minutes, 2
    // after one and 3 after two. Firing in the order of scheduling would give 1, 2, 3 instead of
    // the expected 2, 3, 1.
    rig.schedule({ notification(1, { { "schedule", Object { { "at", Date { now.time + 3min } } } } }),
        notification(2, { { "schedule", Object { { "at", Date { now.time + 1min } } } } }),
        notification(3, { { "schedule", Object { { "at", Date { now.time + 2min } } } } }) });
    rig.advance(5min); // one jump over all three
    EXPECT_EQ(rig.deliveredIds(), (std::vector<std::string> { "2", "3", "1" }));
}

// `every` "day" with count 3 from noon on 27 March 2027 in Berlin: the clocks
// go forward on the 28th, so the three calendar days last 71 hours, and that
// length is kept for every repetition.
TEST(Scheduler, EveryThreeDaysAcrossTheSpringChangeInBerlin)
{
    ServiceRig rig(nullptr, "Europe/Berlin");
    rig.notifications.center->setAuthorizationStatus(AuthorizationStatus::Authorized);
    // The clock must be set before scheduling, since the length of `every` is worked out from the
    // moment of the call.
    rig.harness.clock->set(at("2027-03-27T11:00:00Z")); // 12:00 CET
    rig.schedule({ notification(1, { { "schedule", Object { { "every", "day" }, { "count", 3 } } } }) });
    auto pending = rig.pending();
    ASSERT_EQ(pending.size(), 1u);
    // Three calendar days from 27 March 12:00 CET (11:00Z) end on 30 March 12:00 CEST (10:00Z),
    // which is 72 hours less the one skipped. The trigger holds plain seconds and knows nothing of
    // days any more.
    EXPECT_EQ(std::get<platform::TimeIntervalTrigger>(*pending[0].trigger).seconds, 71 * 3600.0);
    rig.advance(71h);
    rig.advance(71h);
    // The second fire is again 71 hours on, at 09:00Z or 11:00 in Berlin. The local hour drifts
    // from 12:00 to 11:00 because the interval is fixed and not recomputed from the calendar.
    EXPECT_EQ(Fired { rig }.times("1"), (std::vector<std::string> { "2027-03-30T10:00:00Z", "2027-04-02T09:00:00Z" }));
}

TEST(Scheduler, EveryDayAcrossTheAutumnChangeLasts25Hours)
{
    ServiceRig rig(nullptr, "Europe/Berlin");
    rig.notifications.center->setAuthorizationStatus(AuthorizationStatus::Authorized);
    rig.harness.clock->set(at("2027-10-30T10:00:00Z")); // 12:00 CEST, the day before the change
    rig.schedule({ notification(1, { { "schedule", Object { { "every", "day" } } } }) });
    // Without a count the interval is one day. 30 October 12:00 CEST is 10:00Z and 31 October
    // 12:00 CET is 11:00Z, hence 25 hours. `at(0)` throws on an empty list, so a missing request
    // fails the test instead of reading past the end.
    EXPECT_EQ(std::get<platform::TimeIntervalTrigger>(*rig.pending().at(0).trigger).seconds, 25 * 3600.0);
}

// `on` hour 8 minute 30 fires every day at 08:30 Berlin time, before and
// after the clocks change.
TEST(Scheduler, OnHourAndMinuteFiresDailyInLocalTime)
{
    ServiceRig rig(nullptr, "Europe/Berlin");
    rig.notifications.center->setAuthorizationStatus(AuthorizationStatus::Authorized);
    rig.harness.clock->set(at("2027-03-26T12:00:00Z"));
    // `repeats` is false here and the test still expects four fires: a schedule given with `on`
    // repeats whatever that flag says.
    rig.schedule({ notification(8, { { "schedule", Object { { "on", Object { { "hour", 8 }, { "minute", 30 } } }, { "repeats", false } } } }) });
    // 96 hourly steps run from 26 March 12:00Z to 30 March 12:00Z and so pass 08:30 in Berlin four
    // times. The steps end on full hours, yet the expected dates are at half past: what is
    // recorded is the due time, not the end of the step that reached it.
    for (int i = 0; i < 4 * 24; ++i)
        rig.advance(1h);
    // 08:30 is 07:30Z in winter time on the 27th and 06:30Z in summer time from the 28th, so the
    // first two fires are 23 hours apart. A fixed interval of 24 hours would fail on the second
    // entry.
    EXPECT_EQ(Fired { rig }.times("8"),
        (std::vector<std::string> { "2027-03-27T07:30:00Z", "2027-03-28T06:30:00Z", "2027-03-29T06:30:00Z", "2027-03-30T06:30:00Z" }));
}

TEST(Scheduler, ForegroundNotificationsGoToTheDelegateBackgroundOnesToThePresenter)
{
    ServiceRig rig;
    rig.notifications.center->setAuthorizationStatus(AuthorizationStatus::Authorized);
    struct Handler final : platform::UserNotificationCenterDelegate {
        std::vector<std::string> asked;
        void willPresent(const platform::DeliveredNotification& n, std::function<void(uint32_t)> completion) override
        {
            asked.push_back(n.request.identifier);
            // Answers with a set that differs from `All`, so the checks below can tell the
            // delegate's choice from what the system uses in the background.
            completion(platform::PresentationOption::Banner | platform::PresentationOption::Badge);
        }
        void didReceive(const platform::NotificationResponse&, std::function<void()> completion) override { completion(); }
    };
    auto handler = std::make_shared<Handler>();
    rig.notifications.router->setLocalNotificationsHandler(handler);
    rig.schedule({ notification(1, { { "badge", 4 } }) }); // inactive: shown by the system
    // Must come between the two requests: the state of the application when a notification fires
    // decides whether the delegate is asked.
    rig.harness.application.didBecomeActive();
    rig.schedule({ notification(2, { { "badge", 6 } }) });
    rig.harness.runUntilIdle();
    EXPECT_EQ(handler->asked, std::vector<std::string> { "2" });
    auto& shown = rig.notifications.presenter->shown;
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].options, platform::PresentationOption::All);
    EXPECT_EQ(shown[1].options, platform::PresentationOption::Banner | platform::PresentationOption::Badge);
    // The badge is set, not added up: 4 and then 6 gives 6, not 10. The second value counts
    // because the delegate's answer included `Badge`.
    EXPECT_EQ(rig.notifications.center->badgeCount(), 6);
    EXPECT_EQ(rig.deliveredIds(), (std::vector<std::string> { "1", "2" })) << "both recorded as delivered";
}

TEST(Scheduler, ResponsesReachTheHandlerAndDismissalsOnlyWithTheCustomDismissOption)
{
    ServiceRig rig;
    auto& center = *rig.notifications.center;
    center.setAuthorizationStatus(AuthorizationStatus::Authorized);
    // Notification 1 refers to this category through its `actionTypeId`. Number 2 has no category,
    // so the same dismissal of both shows the effect of the option.
    center.setNotificationCategories({ { .identifier = "CUSTOM", .options = platform::CategoryOption::CustomDismissAction } });
    rig.schedule({ notification(1, { { "actionTypeId", "CUSTOM" } }), notification(2), notification(3), notification(4) });
    struct Handler final : platform::UserNotificationCenterDelegate {
        std::vector<std::string> seen;
        void willPresent(const platform::DeliveredNotification&, std::function<void(uint32_t)> completion) override { completion(0); }
        void didReceive(const platform::NotificationResponse& r, std::function<void()> completion) override
        {
            // One string holds identifier, action and typed text, with "-" when there is no text,
            // as in "3:reply:hello".
            seen.push_back(r.notification.request.identifier + ":" + r.actionIdentifier + ":" + r.userText.value_or("-"));
            completion();
        }
    };
    auto handler = std::make_shared<Handler>();
    rig.notifications.router->setLocalNotificationsHandler(handler);
    // Number 4 comes first so that the expected list proves the order of arrival, not of
    // identifiers. The dismissal of 2 and the response to an identifier that was not delivered
    // must leave no entry in `seen`, though 2 still has to leave the delivered list.
    center.receiveResponse("4", std::string(platform::kDefaultActionIdentifier));
    center.receiveResponse("1", std::string(platform::kDismissActionIdentifier));
    center.receiveResponse("2", std::string(platform::kDismissActionIdentifier));
    center.receiveResponse("3", "reply", "hello");
    center.receiveResponse("unknown", "x");
    rig.harness.runUntilIdle();
    EXPECT_EQ(handler->seen, (std::vector<std::string> { std::string("4:") + std::string(platform::kDefaultActionIdentifier) + ":-",
                                 std::string("1:") + std::string(platform::kDismissActionIdentifier) + ":-", "3:reply:hello" }));
    EXPECT_TRUE(rig.delivered().empty()) << "handled notifications leave the list";
}

TEST(Router, HoldsResponsesUntilAHandlerRegisters)
{
    NotificationRouter router;
    platform::NotificationResponse response;
    response.notification.request.identifier = "7";
    response.actionIdentifier = "tap-ish";
    int completions = 0;
    // The router keeps the response together with its completion, and the completion does not run
    // until a handler has dealt with it.
    router.didReceive(response, [&] { ++completions; });
    // 99 is an answer neither the router nor the handler gives, so the 0 checked below proves that
    // the completion ran. A question about presentation is not held like a response but answered
    // at once.
    uint32_t presented = 99;
    router.willPresent(response.notification, [&](uint32_t options) { presented = options; });
    EXPECT_EQ(presented, 0u) << "nothing is presented without a handler";
    struct Handler final : platform::UserNotificationCenterDelegate {
        std::vector<std::string> seen;
        void willPresent(const platform::DeliveredNotification&, std::function<void(uint32_t)> completion) override { completion(5); }
        void didReceive(const platform::NotificationResponse& r, std::function<void()> completion) override
        {
            seen.push_back(r.notification.request.identifier);
            completion();
        }
    };
    auto handler = std::make_shared<Handler>();
    router.setLocalNotificationsHandler(handler);
    // Registering hands over the held response within the call itself; no queue is run in between.
    // Its completion has then run exactly once.
    EXPECT_EQ(handler->seen, std::vector<std::string> { "7" });
    EXPECT_EQ(completions, 1);
    router.willPresent(response.notification, [&](uint32_t options) { presented = options; });
    EXPECT_EQ(presented, 5u);
    handler.reset(); // held weakly: gone with its owner
    // With the handler gone the router is back in its first state. A count of 2 would mean that
    // the response had been completed without anyone seeing it.
    router.didReceive(response, [&] { ++completions; });
    EXPECT_EQ(completions, 1) << "held again";
}

// The real clock and the platform's thread queue: a request 50 ms ahead
// fires from its dated task without anyone driving it.
TEST(Scheduler, TimedFiresOnTheSystemClock)
{
    BridgeHarness harness;
    // The center receives a raw pointer to this factory. Declared before the center, it is
    // destroyed after it, so the pointer stays valid for the center's last work.
    platform::ThreadQueueFactory threads;
    platform::LocalUserNotificationCenter::Dependencies deps;
    deps.store = std::make_shared<platform::MemoryUserNotificationStore>();
    deps.queues = &threads;
    deps.mainQueue = harness.mainQueue;
    deps.mode = platform::SchedulerMode::Timed;
    auto center = platform::LocalUserNotificationCenter::create(std::move(deps));
    platform::NotificationRequest request;
    request.identifier = "soon";
    // Not repeating, so the next fire date becomes empty once the request has fired; that is what
    // the wait below looks for.
    request.trigger = platform::TimeIntervalTrigger { 0.05, false };
    center->add(request);
    EXPECT_TRUE(center->nextFireDate());
    // Firing posts the presentation to the main queue, which wakes the pump.
    EXPECT_TRUE(harness.runUntil([&] { return !center->nextFireDate(); }));
}

} // namespace
} // namespace calvento::testing
