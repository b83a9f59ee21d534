// "schedule" and "update" through the bridge, as the web layer calls them.

#include "NotificationTestSupport.h"

#include <fstream>

namespace calvento::testing {
namespace {

using platform::AuthorizationStatus;
using platform::CalendarTrigger;
using platform::PermissionAnswer;
using platform::TimeIntervalTrigger;

// Googletest builds a new fixture for each test, so no request carries over. Permission is granted
// up front because "schedule" otherwise asks first and waits for the answer; the
// ScheduleAuthorization tests build their own rig to see that happen.
struct ScheduleTest : ::testing::Test {
    ServiceRig rig;
    void SetUp() override { rig.notifications.center->setAuthorizationStatus(AuthorizationStatus::Authorized); }
};

TEST_F(ScheduleTest, MethodTableInRegistrationOrder)
{
    auto service = rig.harness.bridge().service("LocalNotifications");
    ASSERT_TRUE(service);
    std::vector<std::string> names;
    for (auto& m : service->methods()) {
        names.push_back(m.name);
        EXPECT_EQ(m.kind, ReturnKind::Promise) << m.name;
    }
    // The whole lists are compared, so a missing, added or moved method fails the test.
    EXPECT_EQ(names, (std::vector<std::string> { "schedule", "update", "requestPermissions", "checkPermissions",
                         "checkExactNotificationSetting", "changeExactNotificationSetting", "cancel", "cancelAll",
                         "getPending", "getByIds", "getAll", "registerActionTypes", "areEnabled",
                         "getDeliveredNotifications", "removeAllDeliveredNotifications", "removeDeliveredNotifications",
                         "removeDeliveredNotificationsById", "createChannel", "deleteChannel", "listChannels" }));
    // The tests below pass `Date` values and need them to arrive as dates: TriggerRules expects an
    // `at` given as text to count as no date.
    EXPECT_TRUE(service->keepsDates());
}

TEST_F(ScheduleTest, AnswersWithTheIdentifiersInArrayOrder)
{
    // One request is an hour ahead and one has no schedule, so they end in different lists of the
    // center while the answer still names both in the order given.
    auto rec = rig.schedule({ notification(42, { { "schedule", Object { { "at", Date { rig.harness.clock->now().time + 1h } } } } }),
        notification(-7) });
    ASSERT_TRUE(rec->finished());
    ASSERT_FALSE(rec->last().isRejection()) << rec->last().message();
    // The identifiers go back as numbers, although the center keeps them as strings.
    EXPECT_EQ(resultJson(*rec), R"({"notifications":[{"id":42},{"id":-7}]})");
    EXPECT_EQ(rig.pendingIds(), std::vector<std::string> { "42" });
    EXPECT_EQ(rig.deliveredIds(), std::vector<std::string> { "-7" }); // no schedule: shown at once
}

// Each validation failure: its code, its message, and what stays scheduled.
TEST_F(ScheduleTest, ValidationFailuresInOrderWithTheirPartialEffects)
{
    // Repeating after 30 s is under the minute that a repeating `at` needs. The date comes from
    // the fixture's clock but is used in the rigs built for each case, so it relies on a new
    // harness starting at the same time.
    auto soon = Object { { "at", Date { rig.harness.clock->now().time + 30s } }, { "repeats", true } };
    // `options` is the whole argument of the call, because some cases get the list itself wrong.
    // `row` points at the service's own error entry, which supplies both the expected code and the
    // expected message.
    struct Case {
        const char* name;
        Value options;
        const local_notifications::ErrorRow* row;
        std::vector<std::string> handedOver; // ids pending or delivered afterwards
    };
    // Two stages show here. The list is checked as a whole first: with `notification(1)` and the
    // number 3 nothing is handed over, though the first element is valid. After that the
    // notifications go one at a time: when the second has no id, no title or a bad trigger, "1"
    // has already reached the center and stays there, and "3" is not handed over.
    std::vector<Case> cases = {
        { "no notifications option", Object {}, &local_notifications::kMissingNotifications, {} },
        { "notifications is a string", Object { { "notifications", "x" } }, &local_notifications::kMissingNotifications, {} },
        { "an element is not an object", Object { { "notifications", Array { notification(1), Value(3) } } },
            &local_notifications::kMissingNotifications, {} },
        { "second has no id", Object { { "notifications", Array { notification(1), Object { { "title", "t" }, { "body", "b" } }, notification(3) } } },
            &local_notifications::kMissingIdentifier, { "1" } },
        { "empty object", Object { { "notifications", Array { Object {} } } }, &local_notifications::kMissingIdentifier, {} },
        { "id as text", Object { { "notifications", Array { Object { { "id", "5" }, { "title", "t" }, { "body", "b" } } } } },
            &local_notifications::kMissingIdentifier, {} },
        { "id with a fraction", Object { { "notifications", Array { Object { { "id", 1.5 }, { "title", "t" }, { "body", "b" } } } } },
            &local_notifications::kMissingIdentifier, {} },
        { "no title", Object { { "notifications", Array { notification(1), Object { { "id", 2 }, { "body", "b" } }, notification(3) } } },
            &local_notifications::kContentFailed, { "1" } },
        { "numeric body", Object { { "notifications", Array { Object { { "id", 2 }, { "title", "t" }, { "body", 5 } } } } },
            &local_notifications::kContentFailed, {} },
        { "attachment without url", Object { { "notifications", Array { notification(2, { { "attachments", Array { Object { { "id", "a" } } } } }) } } },
            &local_notifications::kContentFailed, {} },
        { "repeating at under a minute", Object { { "notifications", Array { notification(1), notification(2, { { "schedule", soon } }), notification(3) } } },
            &local_notifications::kTriggerFailed, { "1" } },
        { "negative count", Object { { "notifications", Array { notification(2, { { "schedule", Object { { "every", "day" }, { "count", -1 } } } }) } } },
            &local_notifications::kTriggerFailed, {} },
    };
    // What the service keeps of a notification shows in its full record:
    // every notification with an id asks for the foreground, and afterwards
    // a request for each id the call did not hand over comes from elsewhere,
    // so only the records of those the call kept say so.
    auto askForForeground = [](Value options) {
        auto* list = options.asObject() ? options.asObject()->find("notifications") : nullptr;
        // A list that is missing or a string gives no array here, and the options go back as they
        // came. Elements that are not objects are passed over.
        if (auto* array = list ? list->asArray() : nullptr)
            for (auto& item : *array)
                if (auto* object = item.asObject(); object && object->getInt("id"))
                    object->set("foreground", true);
        return options;
    };
    for (auto& c : cases) {
        // A new rig for each case, since the ids 1 to 3 recur and leftovers of an earlier case
        // would show up in the lists below.
        ServiceRig local;
        local.notifications.center->setAuthorizationStatus(AuthorizationStatus::Authorized);
        auto rec = local.harness.callAndRun("LocalNotifications", "schedule", askForForeground(c.options));
        ASSERT_TRUE(rec->finished()) << c.name;
        // A failure partway through the list must reject once, with no further answer for the
        // notification that did go through.
        ASSERT_EQ(rec->answers.size(), 1u) << c.name;
        EXPECT_EQ(rec->last().code(), std::string(c.row->code)) << c.name;
        EXPECT_EQ(rec->last().message(), c.row->message) << c.name;
        // Pending ids first, then delivered ones. "1" has no schedule and is delivered at once, so
        // the pending list alone would miss it.
        auto ids = local.pendingIds();
        for (auto& d : local.deliveredIds())
            ids.push_back(d);
        EXPECT_EQ(ids, c.handedOver) << c.name;
        // These requests go straight into the center without passing the service. They are due in
        // an hour, so they stay pending during the check.
        platform::NotificationContent plain;
        plain.title = "t";
        for (auto* id : { "1", "2", "3" })
            if (std::find(ids.begin(), ids.end(), id) == ids.end())
                local.notifications.center->add({ id, plain, TimeIntervalTrigger { 3600, false } });
        std::vector<std::string> kept;
        // Take "second has no id": "1" was handed over, and plain requests for "2" and "3" are
        // added. Only the record of "1" may then say foreground. Had the service kept the object
        // of "3" before it failed, that record would say so too.
        for (auto& record : local.records("getAll"))
            if (record.asObject()->getBool("foreground", false))
                kept.push_back(std::to_string(record.asObject()->getInt("id", 0)));
        EXPECT_EQ(kept, c.handedOver) << c.name << ": kept objects";
    }
}

TEST_F(ScheduleTest, ContentFailureWritesItsEmptyDescriptionAndAttachesTheFailure)
{
    // Cleared so that the search below sees only what this call wrote.
    rig.harness.logLines.clear();
    auto rec = rig.schedule({ Object { { "id", 2 }, { "body", "b" } } });
    ASSERT_TRUE(rec->last().isRejection());
    EXPECT_EQ(rec->last().code(), "OS-PLUG-LNOT-0003");
    EXPECT_TRUE(rec->last().error->find("cause")) << json::serialize(Value(*rec->last().error));
    // It is enough that the line is among those written, whereas the trigger failure in the next
    // test must write none.
    EXPECT_NE(std::find(rig.harness.logLines.begin(), rig.harness.logLines.end(), ""), rig.harness.logLines.end());
}

TEST_F(ScheduleTest, TriggerFailureWritesNothingToTheLog)
{
    rig.harness.logLines.clear();
    // 10 s ahead and repeating is refused by the one-minute limit. The rejection carries a cause
    // just like a content failure; only the log differs.
    auto rec = rig.schedule({ notification(1, { { "schedule", Object { { "at", Date { rig.harness.clock->now().time + 10s } }, { "repeats", true } } } }) });
    EXPECT_EQ(rec->last().code(), "OS-PLUG-LNOT-0004");
    EXPECT_TRUE(rec->last().error->find("cause"));
    EXPECT_TRUE(rig.harness.logLines.empty());
}

TEST_F(ScheduleTest, EmptyArrayResolvesWithAnEmptyListAndChangesNothing)
{
    // An empty list is still a list, so it does not get the error for a missing one.
    auto rec = rig.schedule({});
    EXPECT_EQ(resultJson(*rec), R"({"notifications":[]})");
    EXPECT_TRUE(rig.pending().empty());
    EXPECT_TRUE(rig.delivered().empty());
}

// How each schedule becomes a trigger; `every` intervals from 2027-01-01 UTC.
TEST_F(ScheduleTest, TriggerRules)
{
    // The expected fire dates are worked out from this one reading, which is right only because
    // the clock stands still during the calls.
    auto now = rig.harness.clock->now();
    // The cases also fix which key decides: `at` wins over `every`, and so does `on`. An `at` that
    // is past, is exactly now or is not a `Date` leaves no trigger, and neither does an unknown
    // `every` unit, so the notification is shown at once.
    struct Case {
        const char* name;
        Object schedule;
        std::optional<platform::NotificationTrigger> trigger; // none: shown at once
    };
    // An interval is unit times count, but at least 60 s: 10 seconds become 60, 61 stay 61, and a
    // day times 0 becomes 60. A count of 1.5 is treated as 1, so the hour stays 3600. Months
    // follow the calendar from 2027-01-01: one is 31 days, two are 31 + 28 = 59. For `on`, the
    // fractional second and `era` are dropped, and `repeats: false` has no effect.
    std::vector<Case> cases = {
        { "at in the past, repeating", Object { { "at", Date { now.time - 1h } }, { "repeats", true } }, std::nullopt },
        { "at now", Object { { "at", now } }, std::nullopt },
        { "at as text", Object { { "at", "2030-01-01T00:00:00Z" } }, std::nullopt },
        { "at as a number", Object { { "at", 1.9e12 } }, std::nullopt },
        { "at 30 s, once", Object { { "at", Date { now.time + 30s } } }, TimeIntervalTrigger { 30, false, Date { now.time + 30s } } },
        { "at 2 min, repeating", Object { { "at", Date { now.time + 2min } }, { "repeats", true } }, TimeIntervalTrigger { 120, true, Date { now.time + 2min } } },
        { "at wins over every", Object { { "at", Date { now.time + 5min } }, { "every", "day" } }, TimeIntervalTrigger { 300, false, Date { now.time + 5min } } },
        { "every second, count 10", Object { { "every", "second" }, { "count", 10 } }, TimeIntervalTrigger { 60, true } },
        { "every second, count 61", Object { { "every", "second" }, { "count", 61 } }, TimeIntervalTrigger { 61, true } },
        { "every minute", Object { { "every", "minute" } }, TimeIntervalTrigger { 60, true } },
        { "every hour, count 2", Object { { "every", "hour" }, { "count", 2 } }, TimeIntervalTrigger { 7200, true } },
        { "every day", Object { { "every", "day" } }, TimeIntervalTrigger { 86400, true } },
        { "every week", Object { { "every", "week" } }, TimeIntervalTrigger { 7 * 86400, true } },
        { "every two-weeks", Object { { "every", "two-weeks" } }, TimeIntervalTrigger { 14 * 86400, true } },
        { "every month (January)", Object { { "every", "month" } }, TimeIntervalTrigger { 31 * 86400, true } },
        { "every month, count 2", Object { { "every", "month" }, { "count", 2 } }, TimeIntervalTrigger { 59 * 86400, true } },
        { "every year (2027)", Object { { "every", "year" } }, TimeIntervalTrigger { 365 * 86400, true } },
        { "every with count 0", Object { { "every", "day" }, { "count", 0 } }, TimeIntervalTrigger { 60, true } },
        { "every with a fractional count", Object { { "every", "hour" }, { "count", 1.5 } }, TimeIntervalTrigger { 3600, true } },
        { "every unknown unit", Object { { "every", "fortnight" } }, std::nullopt },
        { "every in another case", Object { { "every", "Day" } }, std::nullopt },
        { "on always repeats", Object { { "on", Object { { "hour", 8 }, { "minute", 30 }, { "second", 1.5 }, { "era", 1 } } }, { "repeats", false } },
            CalendarTrigger { { .hour = 8, .minute = 30 }, true } },
        { "on wins over every", Object { { "every", "day" }, { "on", Object { { "weekday", 2 } } } }, CalendarTrigger { { .weekday = 2 }, true } },
        { "nothing", Object { { "repeats", true } }, std::nullopt },
    };
    // The cases share one rig, so each gets an id of its own, from 101 up. Requests still pending
    // from earlier cases are then neither replaced nor mistaken for the current one.
    int64_t id = 100;
    for (auto& c : cases) {
        auto rec = rig.schedule({ notification(++id, { { "schedule", c.schedule } }) });
        ASSERT_FALSE(rec->last().isRejection()) << c.name << ": " << rec->last().message();
        auto pending = rig.pending();
        auto found = std::find_if(pending.begin(), pending.end(), [&](auto& r) { return r.identifier == std::to_string(id); });
        // Not being pending is only half the proof, as the request could have been lost. It must
        // also be among the delivered ones.
        if (!c.trigger) {
            EXPECT_EQ(found, pending.end()) << c.name << ": should have been shown at once";
            auto delivered = rig.deliveredIds();
            EXPECT_NE(std::find(delivered.begin(), delivered.end(), std::to_string(id)), delivered.end()) << c.name;
            continue;
        }
        ASSERT_NE(found, pending.end()) << c.name;
        ASSERT_TRUE(found->trigger) << c.name;
        // The whole trigger is compared, which for `at` includes the fire date beside the
        // interval.
        EXPECT_EQ(*found->trigger, *c.trigger) << c.name;
    }
}

// The page's `at` is the fire date itself, to the nanosecond, in the
// center, in the store and when it fires: it is never turned into an
// interval and back, which moved it by the time between two clock reads.
TEST_F(ScheduleTest, TheAtDateStaysTheFireDateFromThePageToTheStore)
{
    auto now = rig.harness.clock->now();
    // 3650 days are 315360000 s, where neighbouring `double` values lie about 60 ns apart. A date
    // rebuilt from an interval in seconds would generally miss the extra millisecond by some
    // nanoseconds, and the exact comparisons below would fail.
    Date at { now.time + 3650 * 24h + 1ms };
    // A second passes between any two reads of the clock, as on a busy
    // machine between building a request and handing it over.
    rig.harness.clock->stepOnEveryRead(1s);
    auto rec = rig.schedule({ notification(1, { { "schedule", Object { { "at", at } } } }) });
    // The clock stands still again, so the times set below are exactly the ones the center sees.
    rig.harness.clock->stepOnEveryRead(0s);
    ASSERT_FALSE(rec->last().isRejection()) << rec->last().message();
    EXPECT_EQ(rig.notifications.center->nextFireDate(), at);
    // The store is checked apart from the center, because a center opened later can only start
    // from the stored date.
    auto stored = rig.notifications.store->load();
    ASSERT_TRUE(stored.ok());
    ASSERT_EQ(stored->pending.size(), 1u);
    EXPECT_EQ(stored->pending[0].nextFire, at);
    rig.harness.clock->set(Date { at.time - 1ns });
    rig.harness.runUntilIdle();
    EXPECT_TRUE(rig.deliveredIds().empty()) << "not a nanosecond early";
    // The date itself already counts as due: nothing is delivered one nanosecond before it, and
    // the notification is delivered once the clock equals it.
    rig.harness.clock->set(at);
    rig.harness.runUntilIdle();
    EXPECT_EQ(rig.deliveredIds(), std::vector<std::string> { "1" });
    ASSERT_EQ(rig.delivered().size(), 1u);
    EXPECT_EQ(rig.delivered()[0].date, at);
}

TEST_F(ScheduleTest, ContentIsBuiltFromTheKeys)
{
    auto schedule = Object { { "at", Date { rig.harness.clock->now().time + 1h } }, { "custom", 1 } };
    auto extra = Object { { "when", at("2024-03-01T09:30:00Z") }, { "n", 1 } };
    auto rec = rig.schedule({ notification(9,
        { { "schedule", schedule }, { "extra", extra }, { "actionTypeId", "CHAT" }, { "threadIdentifier", "t1" },
            { "relevanceScore", 0.5 }, { "interruptionLevel", "timeSensitive" }, { "sound", "ping.wav" }, { "badge", 3 },
            { "attachments", Array {} } }) });
    ASSERT_FALSE(rec->last().isRejection()) << rec->last().message();
    auto pending = rig.pending();
    ASSERT_EQ(pending.size(), 1u);
    auto& c = pending[0].content;
    EXPECT_EQ(c.title, "Title 9");
    EXPECT_EQ(c.body, "Body");
    // Both objects are kept whole under their own keys, including the `custom` entry that no
    // trigger rule uses and the `Date` inside `extra`.
    EXPECT_EQ(c.userInfo, (Object { { "cap_schedule", schedule }, { "cap_extra", extra } }));
    EXPECT_EQ(c.categoryIdentifier, "CHAT");
    EXPECT_EQ(c.threadIdentifier, "t1");
    EXPECT_EQ(c.relevanceScore, 0.5);
    EXPECT_EQ(c.interruptionLevel, platform::InterruptionLevel::TimeSensitive);
    ASSERT_TRUE(c.sound);
    EXPECT_EQ(c.sound->name, "ping.wav");
    EXPECT_EQ(c.badge, 3);
    EXPECT_TRUE(c.attachments.empty());
}

TEST_F(ScheduleTest, OptionalContentKeysOfAnotherTypeLeaveTheDefaults)
{
    // Unlike a title or body of the wrong type, these keys do not reject the call: they are passed
    // over and the default stays. Names are matched exactly, so "Critical" with a capital letter
    // leaves the level at Active.
    auto rec = rig.schedule({ notification(9,
        { { "schedule", Object { { "at", Date { rig.harness.clock->now().time + 1h } } } }, { "actionTypeId", 1 },
            { "interruptionLevel", "Critical" }, { "sound", "" }, { "badge", 1.5 }, { "extra", Value() } }) });
    ASSERT_FALSE(rec->last().isRejection());
    auto c = rig.pending().at(0).content;
    EXPECT_EQ(c.categoryIdentifier, "");
    EXPECT_EQ(c.interruptionLevel, platform::InterruptionLevel::Active);
    EXPECT_FALSE(c.sound);
    EXPECT_FALSE(c.badge);
    EXPECT_TRUE(c.userInfo.contains("cap_extra")); // present, even as null
}

TEST_F(ScheduleTest, NonObjectScheduleStoresAnEmptyObjectAndShowsAtOnce)
{
    rig.schedule({ notification(1, { { "schedule", "tomorrow" } }) });
    auto delivered = rig.delivered();
    ASSERT_EQ(delivered.size(), 1u);
    // The whole object is compared, so `cap_extra` must be absent when no `extra` was given. An
    // explicit null, as in the test before, does store the key.
    EXPECT_EQ(delivered[0].request.content.userInfo, (Object { { "cap_schedule", Object {} } }));
}

TEST_F(ScheduleTest, SameIdTwiceReplacesInTheCenterAndTheStore)
{
    auto later = Object { { "at", Date { rig.harness.clock->now().time + 1h } } };
    auto rec = rig.schedule({ notification(5, { { "schedule", later }, { "title", "first" } }),
        notification(5, { { "schedule", later }, { "title", "second" }, { "foreground", true } }) });
    // The answer has an entry for each element given, even though the second request has replaced
    // the first in the center.
    EXPECT_EQ(resultJson(*rec), R"({"notifications":[{"id":5},{"id":5}]})");
    auto pending = rig.pending();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].content.title, "second");
    // Only the second object asks for the foreground, so this flag tells which of the two the
    // service kept.
    auto records = rig.records("getAll", Object { { "state", "SCHEDULED" } });
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].asObject()->getBool("foreground"), true) << "the second object is the one kept";
}

TEST_F(ScheduleTest, UpdateReschedulesOnlyPendingOnes)
{
    auto later = Object { { "at", Date { rig.harness.clock->now().time + 1h } } };
    rig.schedule({ notification(1, { { "schedule", later } }), notification(2, { { "schedule", later } }) });
    // Of these four elements only 2 is pending. "update" passes over the two without an id, where
    // "schedule" would reject the call.
    auto rec = rig.schedule({ notification(2, { { "title", "changed" }, { "schedule", later } }), notification(3),
                                 Object { { "title", "no id" } }, Object {} },
        "update");
    ASSERT_FALSE(rec->last().isRejection()) << rec->last().message();
    EXPECT_EQ(resultJson(*rec), R"({"notifications":[{"id":2}]})");
    auto pending = rig.pending();
    // Still two: "2" was replaced and not added, and "1" was left alone.
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[1].identifier, "2");
    EXPECT_EQ(pending[1].content.title, "changed");
    EXPECT_TRUE(rig.deliveredIds().empty()); // 3 was not pending: not scheduled
}

TEST_F(ScheduleTest, UpdateWithNothingPendingResolvesEmpty)
{
    // Neither has a schedule, so "schedule" would have shown both at once. "update" must not,
    // because neither is pending.
    auto rec = rig.schedule({ notification(1), notification(2) }, "update");
    EXPECT_EQ(resultJson(*rec), R"({"notifications":[]})");
    EXPECT_TRUE(rig.delivered().empty());
    // A list with nothing to update is fine, but a missing list is an error here as it is for
    // "schedule".
    EXPECT_EQ(rig.harness.callAndRun("LocalNotifications", "update", Object {})->last().code(), "OS-PLUG-LNOT-0001");
}

TEST(ScheduleAuthorization, AsksFirstAndSchedulesWhateverTheAnswer)
{
    for (auto answer : { PermissionAnswer::Granted, PermissionAnswer::Denied }) {
        ServiceRig rig;
        // The prompt is held open so that the test can look at the state between the question and
        // the answer.
        rig.notifications.prompt->hold = true;
        auto rec = rig.harness.call("LocalNotifications", "schedule", Object { { "notifications", Array { notification(1) } } });
        rig.harness.runUntilIdle();
        EXPECT_EQ(rig.notifications.prompt->asks(), 1);
        EXPECT_TRUE(rec->answers.empty()) << "answered before the user did";
        EXPECT_TRUE(rig.delivered().empty());
        // The answer ends the wait and changes nothing else that is checked here: granted or
        // denied, the call resolves and the request reaches the center.
        rig.notifications.prompt->answerHeld(answer);
        rig.harness.runUntilIdle();
        ASSERT_TRUE(rec->finished());
        EXPECT_EQ(resultJson(*rec), R"({"notifications":[{"id":1}]})");
        EXPECT_EQ(rig.deliveredIds(), std::vector<std::string> { "1" });
        // Asked once only.
        rig.schedule({ notification(2) });
        // The second call finds the question settled and goes ahead without asking, after a
        // refusal as well as after consent.
        EXPECT_EQ(rig.notifications.prompt->asks(), 1);
    }
}

TEST(ScheduleAuthorization, RefusedPermissionStillHandsRequestsOver)
{
    ServiceRig rig;
    // A status set beforehand settles the question, so the prompt is not used at all, yet the
    // request is still handed over and the call resolves.
    rig.notifications.center->setAuthorizationStatus(AuthorizationStatus::Denied);
    auto rec = rig.schedule({ notification(1) });
    EXPECT_FALSE(rec->last().isRejection());
    EXPECT_EQ(rig.notifications.prompt->asks(), 0);
    EXPECT_EQ(rig.deliveredIds(), std::vector<std::string> { "1" });
}

// A store that refuses every write: the center reports it for each request.
struct RefusingStore final : platform::UserNotificationStore {
    // Loading succeeds with nothing in it, so only the writes fail.
    Result<platform::UserNotificationSnapshot> load() override { return platform::UserNotificationSnapshot {}; }
    // The message matters to the test below, which expects it both as the cause of the rejection
    // and as a line in the log.
    Result<void> apply(const std::vector<platform::UserNotificationStoreChange>&) override
    {
        return Error { "disk", 0, "disk full" };
    }
};

// The answer waits for the store: what could not be kept is not reported
// as scheduled, and nothing of it is left in memory.
TEST(ScheduleRefusal, ARefusedWriteRejectsTheCallOnceAndLeavesNothingPending)
{
    ServiceRig rig(std::make_shared<RefusingStore>());
    // Cleared after the rig is built, so the counts below leave out whatever starting up has
    // logged.
    rig.harness.logLines.clear();
    // Two requests, so that a second refusal could show up as a second answer. Both are an hour
    // ahead and would be pending if anything of them were left in memory.
    auto rec = rig.schedule({ notification(1, { { "schedule", Object { { "at", Date { rig.harness.clock->now().time + 1h } } } } }),
        notification(2, { { "schedule", Object { { "at", Date { rig.harness.clock->now().time + 1h } } } } }) });
    ASSERT_EQ(rec->answers.size(), 1u);
    ASSERT_TRUE(rec->last().isRejection());
    EXPECT_EQ(rec->last().code(), "OS-PLUG-LNOT-0010");
    EXPECT_EQ(rec->last().message(), "Unable to schedule the notification.");
    EXPECT_EQ(rec->last().error->getObject("cause")->getString("message", ""), "disk full");
    EXPECT_TRUE(rig.harness.strayMessages().empty());
    // Counts lines that are exactly this text. The second refusal must not add another one yet.
    auto refusals = std::count(rig.harness.logLines.begin(), rig.harness.logLines.end(), "disk full");
    EXPECT_EQ(refusals, 1) << "the first refused request, with its reason";
    EXPECT_TRUE(rig.pendingIds().empty());
    // Every other refusal is counted, and told with the next line once the
    // repeats' window is over.
    rig.advance(10s);
    // The held-back count is written together with the next line, so moving the clock is not
    // enough: something has to be logged.
    rig.harness.log->info("next");
    // Two refusals with one of them written at once leave "1 more" for this line, and the 10 s are
    // the window that has just passed.
    auto told = std::count(rig.harness.logLines.begin(), rig.harness.logLines.end(),
        "LocalNotifications: a request refused by the notification center \u2026 and 1 more in the last 10 s");
    EXPECT_EQ(told, 1);
}

TEST(ScheduleLocalisation, TitleAndBodyGoThroughTheBundlesStrings)
{
    TempFolder folder;
    std::filesystem::create_directories(folder.path / "de.lproj");
    std::filesystem::create_directories(folder.path / "en.lproj");
    // Covers the forms a strings file may use: a comment, a quoted key, a key without quotes, and
    // escaped quotes inside a value, which must come out without their backslashes.
    std::ofstream(folder.path / "de.lproj" / "Localizable.strings") << "/* reminders */\n\"REMIND\" = \"Erinnerung\";\nBODY = \"Text \\\"hier\\\"\";\n";
    std::ofstream(folder.path / "en.lproj" / "Localizable.strings") << "\"REMIND\" = \"Reminder\";\n";
    // There is no folder for `de-DE`, so the bundle has to settle on `de.lproj`. The English table
    // holds a different text for the same key, which would show a wrong choice.
    auto bundle = platform::Bundle::open(folder.path, { "de-DE" });
    ASSERT_TRUE(bundle.ok());
    ServiceRig rig(nullptr, "UTC", *bundle);
    rig.notifications.center->setAuthorizationStatus(AuthorizationStatus::Authorized);
    rig.schedule({ Object { { "id", 1 }, { "title", "REMIND" }, { "body", "BODY" } }, Object { { "id", 2 }, { "title", "plain" }, { "body", "b" } } });
    auto delivered = rig.delivered();
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].request.content.title, "Erinnerung");
    EXPECT_EQ(delivered[0].request.content.body, "Text \"hier\"");
    EXPECT_EQ(delivered[1].request.content.title, "plain"); // not in the table: the key itself
}

} // namespace
} // namespace calvento::testing
