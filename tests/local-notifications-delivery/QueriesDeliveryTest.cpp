/*
 * Drives the service through the bridge and checks its answers and events along with what the
 * center and the presenter were left with. QueriesTest covers listing, removal and permissions on
 * a small fixed mix of notifications. The center wrappers stand between the service and the real
 * center to make a request fail or to hold back batch answers. DeliveryTest and ResponseTest
 * follow a notification that is shown or answered while the application is active or not. Tests
 * that act on the center directly let the harness run, or make a bridge call, before they read the
 * outcome.
 */
#include "DeliveryFixture.h"

using namespace calvento;
using namespace calvento::testing;
using namespace std::chrono_literals;

namespace {

using platform::AuthorizationStatus;
using platform::NotificationSetting;
namespace Presentation = platform::PresentationOption;

// Starts the service with an empty plugin configuration and leaves authorization undecided, which
// checkPermissions answers with "prompt".
struct QueriesTest : DeliveryFixture {
    void SetUp() override { start(); }

    // The date is counted from the harness clock, not the system's, so it stays ahead until a test
    // moves that clock.
    Object at(std::chrono::seconds ahead) { return Object { { "at", Date { harness.clock->now().time + ahead } } }; }
    // Pending 1 and 2 (one hour ahead), delivered 3 and 4 (shown at once).
    void scheduleMix()
    {
        // The four differ in the keys that later checks read: 1 has a sound, 3 a badge and 4 the
        // foreground flag, and 2 has none of these.
        schedule({ note(1, { { "schedule", at(1h) }, { "sound", "a.wav" } }), note(2, { { "schedule", at(2h) } }),
            note(3, { { "badge", 4 } }), note(4, { { "foreground", true } }) });
    }
    std::vector<int64_t> idsOf(const Object& result)
    {
        std::vector<int64_t> ids;
        // A result without the list gives an empty vector, just like an empty list. A record
        // without an id shows as -99, which cannot be taken for the -1 that the service uses for
        // identifiers that are no number.
        if (auto* list = result.getArray("notifications"))
            for (auto& r : *list)
                ids.push_back(r.asObject()->getInt("id", -99));
        return ids;
    }
    void expectRejection(std::string method, Value options, std::string_view code, std::string_view message)
    {
        // `method` is copied here because the messages below still need it. The ASSERT lines leave
        // only this helper, so a caller's loop goes on with its next case.
        auto rec = run(method, std::move(options));
        ASSERT_TRUE(rec->finished());
        ASSERT_TRUE(rec->last().isRejection()) << method;
        EXPECT_EQ(rec->last().code(), std::string(code)) << method;
        EXPECT_EQ(rec->last().message(), message) << method;
    }
};

TEST_F(QueriesTest, GetPendingListsBasicRecordsAndLogs)
{
    EXPECT_EQ(resolvedJson("getPending"), R"({"notifications":[]})");
    EXPECT_TRUE(logged("num of pending notifications 0"));
    scheduleMix();
    // Dropping the earlier lines makes index 0 below the first line that this one call logs.
    harness.logLines.clear();
    auto result = resolved("getPending");
    EXPECT_EQ(idsOf(result), (std::vector<int64_t> { 1, 2 }));
    auto first = json::serialize(result.getArray("notifications")->at(0));
    // Notification 1 was scheduled with a sound, and the basic record does not show it.
    EXPECT_EQ(first, R"({"id":1,"title":"Title 1","body":"Body 1","schedule":{"at":")"
            + Date { harness.clock->now().time + 1h }.toIsoStringWholeSeconds() + R"("}})");
    ASSERT_GE(harness.logLines.size(), 2u);
    EXPECT_EQ(harness.logLines[0], "num of pending notifications 2");
}

TEST_F(QueriesTest, GetAllByState)
{
    scheduleMix();
    struct Case {
        Object options;
        std::vector<int64_t> ids;
    };
    // The state is matched exactly: "scheduled" in lower case and the number 1 do not filter, and
    // give the same four as no state at all. Pending ones come before delivered ones.
    const Case cases[] = {
        { { { "state", "SCHEDULED" } }, { 1, 2 } },
        { { { "state", "TRIGGERED" } }, { 3, 4 } },
        { { { "state", "scheduled" } }, { 1, 2, 3, 4 } },
        { { { "state", 1 } }, { 1, 2, 3, 4 } },
        { {}, { 1, 2, 3, 4 } },
    };
    for (auto& c : cases)
        EXPECT_EQ(idsOf(resolved("getAll", c.options)), c.ids) << json::serialize(Value(c.options));
    // The list is copied, because it belongs to a temporary result that is gone at the end of this
    // statement.
    auto all = *resolved("getAll").getArray("notifications");
    // Full records: sound, actionTypeId, attachments, badge and foreground.
    EXPECT_EQ(all[0].asObject()->getString("sound", "?"), "a.wav");
    // The fallback "?" tells a missing key from an empty one: an empty string here means that the
    // key was sent.
    EXPECT_EQ(all[1].asObject()->getString("sound", "?"), "");
    EXPECT_EQ(all[2].asObject()->getInt("badge", 0), 4);
    // A flag that was not passed is left out rather than sent as false.
    EXPECT_FALSE(all[2].asObject()->contains("foreground"));
    EXPECT_EQ(all[3].asObject()->getBool("foreground"), true);
    for (auto& r : all) {
        EXPECT_EQ(r.asObject()->getString("actionTypeId", "?"), "");
        ASSERT_TRUE(r.asObject()->getArray("attachments"));
        EXPECT_FALSE(r.asObject()->contains("state"));
    }
}

TEST_F(QueriesTest, GetByIdsAndDelivered)
{
    scheduleMix();
    // The number 4 and the text "1" both match, while an object, a boolean and the unknown 99 are
    // passed over without a rejection. The answer is in the center's order, pending 1 before
    // delivered 4, not in the order asked for.
    EXPECT_EQ(idsOf(resolved("getByIds", Object { { "ids", Array { 4, "1", Object {}, true, 99 } } })), (std::vector<int64_t> { 1, 4 }));
    EXPECT_EQ(idsOf(resolved("getDeliveredNotifications")), (std::vector<int64_t> { 3, 4 }));
    // Pending and delivered under the same identifier: two records, pending first.
    schedule({ note(3, { { "schedule", at(1h) } }) });
    EXPECT_EQ(idsOf(resolved("getByIds", Object { { "ids", Array { 3 } } })), (std::vector<int64_t> { 3, 3 }));
    EXPECT_EQ(idsOf(resolved("getByIds", Object { { "ids", Array {} } })), (std::vector<int64_t> {}));
    // Other numbers keep their text: 1.5 matches a request named "1.5" only.
    platform::NotificationContent content;
    content.title = "x";
    notifications.center->add({ "1.5", content, platform::TimeIntervalTrigger { 3600, false } });
    notifications.center->add({ "reminder", content, platform::TimeIntervalTrigger { 3600, false } });
    // Both requests are found by their text, yet neither identifier is a whole number, so both
    // records carry -1.
    EXPECT_EQ(idsOf(resolved("getByIds", Object { { "ids", Array { 1.5, "reminder" } } })), (std::vector<int64_t> { -1, -1 }));
}

TEST_F(QueriesTest, CancelRemovesPendingOnly)
{
    scheduleMix();
    // Identifier 3 is now both delivered and pending, so the cancel below can show that it touches
    // just the pending one.
    schedule({ note(3, { { "schedule", at(1h) } }) });
    // The number 3 and the text "2" are cancelled. The boolean is ignored and not read as 1,
    // otherwise the pending "1" would be gone too.
    EXPECT_EQ(resolvedJson("cancel", Object { { "notifications", Array { Object { { "id", 3 } }, Object { { "id", "2" } }, Object { { "id", true } } } } }), "{}");
    EXPECT_EQ(pendingIds(), std::vector<std::string> { "1" });
    EXPECT_EQ(deliveredIds(), (std::vector<std::string> { "3", "4" }));
    // The object store keeps its entries: the delivered 4 still has foreground.
    auto record = resolved("getDeliveredNotifications").getArray("notifications")->at(1);
    EXPECT_EQ(record.asObject()->getBool("foreground"), true);
    resolved("cancelAll");
    EXPECT_TRUE(pending().empty());
    EXPECT_EQ(deliveredIds().size(), 2u);
}

TEST_F(QueriesTest, RemoveDelivered)
{
    scheduleMix();
    // Delivered are now 3, 4, 5 and 6; 7 joins 1 and 2 among the pending.
    schedule({ note(5), note(6), note(7, { { "schedule", at(1h) } }) });
    // An empty list is accepted here and removes nothing, whereas "cancel" rejects one.
    resolved("removeDeliveredNotifications", Object { { "notifications", Array {} } });
    EXPECT_EQ(deliveredIds().size(), 4u);
    // Only 3 goes: "7" is pending, not delivered, so it stays where it is, and the object without
    // an id is skipped.
    resolved("removeDeliveredNotifications", Object { { "notifications", Array { Object { { "id", 3 } }, Object { { "id", "7" } }, Object {} } } });
    EXPECT_EQ(deliveredIds(), (std::vector<std::string> { "4", "5", "6" }));
    EXPECT_EQ(pendingIds(), (std::vector<std::string> { "1", "2", "7" }));
    resolved("removeDeliveredNotificationsById", Object { { "ids", Array { 4, "5", Object {} } } });
    EXPECT_EQ(deliveredIds(), std::vector<std::string> { "6" });
    ASSERT_FALSE(notifications.presenter->withdrawn.empty());
    // The presenter is told in one call, with numbers and texts alike turned into identifiers.
    EXPECT_EQ(notifications.presenter->withdrawn.back(), (std::vector<std::string> { "4", "5" }));
}

TEST_F(QueriesTest, RemoveAllDeliveredClearsTheBadge)
{
    // The badge of 5 takes effect when 1 is delivered, which is at once as it has no schedule; 2
    // stays pending and must survive the removal.
    schedule({ note(1, { { "badge", 5 } }), note(2, { { "schedule", at(1h) } }) });
    EXPECT_EQ(notifications.center->badgeCount(), 5);
    resolved("removeAllDeliveredNotifications");
    EXPECT_TRUE(delivered().empty());
    EXPECT_EQ(pendingIds(), std::vector<std::string> { "2" });
    EXPECT_EQ(notifications.center->badgeCount(), 0);
    // The reset has to reach the presenter as well as the center's own count, and the banners are
    // withdrawn by one call for all rather than one by one.
    EXPECT_EQ(notifications.presenter->badges.back(), 0);
    EXPECT_EQ(notifications.presenter->withdrawAllCount, 1);
}

TEST_F(QueriesTest, RejectionsOfTheInterfacesTable)
{
    const std::string notificationsArray = "Must provide a notifications array as the notifications option.";
    const std::string objectList = "Expected notifications to be a list of notification objects.";
    const std::string idsArray = "Must provide an ids array.";
    struct Case {
        const char* method;
        Object options;
        const char* code;
        std::string message;
    };
    // The three messages differ in how strict they are. "cancel" also refuses an empty list, and
    // "removeDeliveredNotifications" refuses the whole list when a single element is no object, as
    // with the 3 behind a valid object.
    const Case cases[] = {
        { "getByIds", {}, "OS-PLUG-LNOT-0012", idsArray },
        { "getByIds", { { "ids", "5" } }, "OS-PLUG-LNOT-0012", idsArray },
        { "removeDeliveredNotificationsById", {}, "OS-PLUG-LNOT-0012", idsArray },
        { "removeDeliveredNotificationsById", { { "ids", Object {} } }, "OS-PLUG-LNOT-0012", idsArray },
        { "cancel", {}, "OS-PLUG-LNOT-0001", notificationsArray },
        { "cancel", { { "notifications", Array {} } }, "OS-PLUG-LNOT-0001", notificationsArray },
        { "cancel", { { "notifications", Array { 3 } } }, "OS-PLUG-LNOT-0001", notificationsArray },
        { "cancel", { { "notifications", "3" } }, "OS-PLUG-LNOT-0001", notificationsArray },
        { "removeDeliveredNotifications", {}, "OS-PLUG-LNOT-0011", objectList },
        { "removeDeliveredNotifications", { { "notifications", Array { Object {}, 3 } } }, "OS-PLUG-LNOT-0011", objectList },
    };
    for (auto& c : cases)
        expectRejection(c.method, c.options, c.code, c.message);
}

TEST_F(QueriesTest, MethodsWithoutAnImplementation)
{
    for (auto method : { "checkExactNotificationSetting", "changeExactNotificationSetting", "createChannel", "deleteChannel", "listChannels" })
        for (auto options : { Object {}, Object { { "id", "c" }, { "name", "Channel" }, { "importance", 5 } } })
            expectRejection(method, options, kNotImplementedCode, kNotImplementedMessage);
}

TEST_F(QueriesTest, PermissionStateAndEnabled)
{
    EXPECT_EQ(resolvedJson("checkPermissions"), R"({"display":"prompt"})");
    struct Case {
        AuthorizationStatus status;
        NotificationSetting setting;
        const char* display;
        bool enabled;
    };
    // The two answers come from different rules. `display` follows the authorization alone, so
    // provisional and ephemeral count as "granted"; `enabled` is true only for full authorization
    // together with an enabled setting, which is one row of the seven.
    const Case cases[] = {
        { AuthorizationStatus::NotDetermined, NotificationSetting::Enabled, "prompt", false },
        { AuthorizationStatus::Denied, NotificationSetting::Enabled, "denied", false },
        { AuthorizationStatus::Authorized, NotificationSetting::Enabled, "granted", true },
        { AuthorizationStatus::Authorized, NotificationSetting::Disabled, "granted", false },
        { AuthorizationStatus::Authorized, NotificationSetting::NotSupported, "granted", false },
        { AuthorizationStatus::Provisional, NotificationSetting::Enabled, "granted", false },
        { AuthorizationStatus::Ephemeral, NotificationSetting::Enabled, "granted", false },
    };
    for (auto& c : cases) {
        notifications.center->setAuthorizationStatus(c.status);
        notifications.center->setNotificationCenterSetting(c.setting);
        harness.runUntilIdle();
        EXPECT_EQ(resolved("checkPermissions").getString("display", "?"), c.display) << int(c.status);
        EXPECT_EQ(resolved("areEnabled").getBool("value"), c.enabled) << int(c.status) << " " << int(c.setting);
    }
}

TEST_F(QueriesTest, RequestPermissionsAsksOnceAndReportsTheAnswer)
{
    notifications.prompt->script({ platform::PermissionAnswer::Denied });
    EXPECT_EQ(resolvedJson("requestPermissions"), R"({"display":"denied"})");
    // Refused before: the center answers without asking.
    EXPECT_EQ(resolvedJson("requestPermissions"), R"({"display":"denied"})");
    // Two requests were made but the prompt was shown once, so the second answer came from the
    // stored refusal.
    EXPECT_EQ(notifications.prompt->asks(), 1);
    EXPECT_EQ(resolvedJson("checkPermissions"), R"({"display":"denied"})");
    // Putting the status back to undecided makes the center ask again; the count below rises from
    // 1 to 2.
    notifications.center->setAuthorizationStatus(AuthorizationStatus::NotDetermined);
    notifications.prompt->script({ platform::PermissionAnswer::Granted });
    EXPECT_EQ(resolvedJson("requestPermissions"), R"({"display":"granted"})");
    EXPECT_EQ(notifications.prompt->asks(), 2);
}

TEST_F(QueriesTest, AQuestionThatEndsUnansweredDecidesNothing)
{
    // The application quit under the dialog: not granted, and still "prompt".
    notifications.prompt->script({ platform::PermissionAnswer::NotAnswered });
    EXPECT_EQ(resolvedJson("requestPermissions"), R"({"display":"denied"})");
    EXPECT_EQ(resolvedJson("checkPermissions"), R"({"display":"prompt"})");
    EXPECT_EQ(notifications.center->authorizationStatus(), AuthorizationStatus::NotDetermined);
    // The next request asks again, and that answer is kept.
    notifications.prompt->script({ platform::PermissionAnswer::Denied });
    EXPECT_EQ(resolvedJson("requestPermissions"), R"({"display":"denied"})");
    EXPECT_EQ(notifications.prompt->asks(), 2);
    EXPECT_EQ(resolvedJson("checkPermissions"), R"({"display":"denied"})");
}

// A center that hands every call to the real one; the fakes below change one or two.
class ForwardingCenter : public platform::UserNotificationCenter {
public:
    explicit ForwardingCenter(std::shared_ptr<platform::UserNotificationCenter> inner) : m(std::move(inner)) { }
    void getNotificationSettings(std::function<void(platform::NotificationSettings)> c) override { m->getNotificationSettings(std::move(c)); }
    void requestAuthorization(uint32_t o, std::function<void(bool, std::optional<Error>)> c) override { m->requestAuthorization(o, std::move(c)); }
    void add(platform::NotificationRequest r, ErrorCompletion c) override { m->add(std::move(r), std::move(c)); }
    void addAll(std::vector<platform::NotificationRequest> r, ErrorsCompletion c) override { m->addAll(std::move(r), std::move(c)); }
    void getPendingNotificationRequests(std::function<void(std::vector<platform::NotificationRequest>)> c) override { m->getPendingNotificationRequests(std::move(c)); }
    void removePendingNotificationRequests(const std::vector<std::string>& ids) override { m->removePendingNotificationRequests(ids); }
    void removeAllPendingNotificationRequests() override { m->removeAllPendingNotificationRequests(); }
    void getDeliveredNotifications(std::function<void(std::vector<platform::DeliveredNotification>)> c) override { m->getDeliveredNotifications(std::move(c)); }
    void removeDeliveredNotifications(const std::vector<std::string>& ids) override { m->removeDeliveredNotifications(ids); }
    void removeAllDeliveredNotifications() override { m->removeAllDeliveredNotifications(); }
    void setNotificationCategories(std::vector<platform::NotificationCategory> c) override { m->setNotificationCategories(std::move(c)); }
    void getNotificationCategories(std::function<void(std::vector<platform::NotificationCategory>)> c) override { m->getNotificationCategories(std::move(c)); }
    void setBadgeCount(int64_t n, ErrorCompletion c) override { m->setBadgeCount(n, std::move(c)); }
    int64_t badgeCount() const override { return m->badgeCount(); }
    void setDelegate(std::weak_ptr<platform::UserNotificationCenterDelegate> d) override { m->setDelegate(std::move(d)); }

protected:
    // Open to the derived centers, so that an override can still reach the real one.
    std::shared_ptr<platform::UserNotificationCenter> m;
};

// A center whose authorization request fails.
class FailingAuthorizationCenter final : public ForwardingCenter {
public:
    using ForwardingCenter::ForwardingCenter;
    void requestAuthorization(uint32_t, std::function<void(bool, std::optional<Error>)> c) override
    {
        // The settings are read only for their callback: the failure then arrives when the real
        // center answers, and the real prompt is never asked. The settings themselves are ignored.
        m->getNotificationSettings([c = std::move(c)](platform::NotificationSettings) {
            c(false, Error { .domain = "test.center", .code = 7, .description = "The prompt could not be shown." });
        });
    }
};

// A center that keeps each batch's completion, with the real center's
// errors, until the test lets it run.
class HoldingCenter final : public ForwardingCenter {
public:
    using ForwardingCenter::ForwardingCenter;
    // The requests do go into the real center at once; only the answer is held back. `sizes`
    // therefore grows when a part is handed over, and `held` when the real center has finished
    // with it.
    void addAll(std::vector<platform::NotificationRequest> r, ErrorsCompletion c) override
    {
        // Read before the next line moves the list away.
        sizes.push_back(r.size());
        m->addAll(std::move(r), [this, c = std::move(c)](std::vector<std::optional<Error>> errors) {
            // `c` is copied, as the lambda's captures are constant. The lambda also keeps `this`,
            // so the center has to outlive the parts still under way.
            held.push_back({ std::move(errors), c });
        });
    }
    std::vector<size_t> sizes;
    std::vector<std::pair<std::vector<std::optional<Error>>, ErrorsCompletion>> held;
};

using RequestPermissionsFailure = DeliveryFixture;

TEST_F(RequestPermissionsFailure, RejectsWithThePlatformError)
{
    // The service is set up by hand instead of with start(), because the center has to be replaced
    // before the factory copies the dependencies.
    auto deps = notifications.serviceDependencies(bundle, container);
    deps.center = std::make_shared<FailingAuthorizationCenter>(notifications.center);
    harness.addService(kService, [deps](Bridge&) { return makeLocalNotificationsService(deps); });
    harness.start();
    auto rec = harness.callAndRun(kService, "requestPermissions");
    ASSERT_TRUE(rec->finished());
    ASSERT_TRUE(rec->last().isRejection());
    EXPECT_EQ(rec->last().code(), "OS-PLUG-LNOT-0013");
    EXPECT_EQ(rec->last().message(), "Unable to request notification permission.");
    // The platform error is passed on as the cause, with its description under the key "message",
    // while the rejection itself has the service's own code and text.
    EXPECT_EQ(json::serialize(Value(*rec->last().error->getObject("cause"))),
        R"({"domain":"test.center","code":7,"message":"The prompt could not be shown."})");
}

// A long list reaches the center in parts, so that the store can write the
// first while the rest are built; the call is answered once, after the last
// part, and fails when any part did.
using LongSchedule = DeliveryFixture;

TEST_F(LongSchedule, IsHandedOverInPartsAndAnsweredAfterTheLast)
{
    auto deps = notifications.serviceDependencies(bundle, container);
    auto center = std::make_shared<HoldingCenter>(notifications.center);
    deps.center = center;
    harness.addService(kService, [deps](Bridge&) { return makeLocalNotificationsService(deps); });
    harness.start();
    notifications.center->setAuthorizationStatus(platform::AuthorizationStatus::Authorized);
    auto later = Date { harness.clock->now().time + std::chrono::hours(1) };
    // Uses call() with a run to idle rather than callAndRun(), since the call is meant to be still
    // unanswered when this returns. The records of the former call are cleared first, so part
    // numbers start at 0 again.
    auto schedule = [&](int count) {
        Array list;
        for (int i = 0; i < count; ++i)
            list.push_back(Object { { "id", i }, { "title", "t" }, { "body", "b" }, { "schedule", Object { { "at", later } } } });
        center->sizes.clear();
        center->held.clear();
        auto rec = harness.call(kService, "schedule", Object { { "notifications", std::move(list) } });
        harness.runUntilIdle();
        return rec;
    };
    auto release = [&](size_t part, std::optional<Error> refusal = std::nullopt) {
        // This takes copies, so the held entry stays as it is while the completion runs.
        auto [errors, completion] = center->held.at(part);
        // Marks a single request of the part as refused. The part must have at least eight
        // requests, otherwise at() throws; the one use below is on a part of 1024.
        if (refusal)
            errors.at(7) = refusal;
        completion(std::move(errors));
        harness.runUntilIdle();
    };

    auto rec = schedule(2500);
    // The first part is small and later ones hold up to 1024: 256 + 1024 + 1024 leaves 196 of the
    // 2500.
    EXPECT_EQ(center->sizes, (std::vector<size_t> { 256, 1024, 1024, 196 }));
    ASSERT_EQ(center->held.size(), 4u);
    release(0);
    // A refusal in the second part must not answer the call early; the two parts after it are
    // still awaited.
    release(1, Error { .domain = "test.center", .code = 3, .description = "Refused in the middle." });
    release(2);
    EXPECT_FALSE(rec->finished()) << "answered before the last part was written";
    release(3);
    ASSERT_TRUE(rec->finished());
    ASSERT_EQ(rec->answers.size(), 1u);
    ASSERT_TRUE(rec->last().isRejection()) << "a part that failed fails the call";
    EXPECT_EQ(rec->last().code(), "OS-PLUG-LNOT-0010");
    EXPECT_EQ(rec->last().error->getObject("cause")->getString("message", ""), "Refused in the middle.");
    // One refused request leaves one log line, however many parts the list had.
    EXPECT_EQ(std::count(harness.logLines.begin(), harness.logLines.end(), "Refused in the middle."), 1);

    // 256 + 2 * 1024 is exactly 2304, so nothing is left for the fourth part.
    rec = schedule(2304);
    EXPECT_EQ(center->sizes, (std::vector<size_t> { 256, 1024, 1024, 0 })) << "the last part may be empty; the answer still waits for it";
    for (size_t part = 0; part < 4; ++part)
        release(part);
    ASSERT_TRUE(rec->finished());
    ASSERT_FALSE(rec->last().isRejection()) << rec->last().message();
    EXPECT_EQ(rec->last().resultObject()->getArray("notifications")->size(), 2304u);

    // The long list comes back whole and in order, its records written on
    // a few threads: the first call's last 196, then the 2,304 it replaced.
    auto listed = harness.callAndRun(kService, "getPending");
    ASSERT_TRUE(listed->finished());
    auto* records = listed->last().resultObject()->getArray("notifications");
    ASSERT_EQ(records->size(), 2500u);
    // Scheduling ids 0 to 2303 again moved them behind the untouched 2304 to 2499. Index 0 is thus
    // id 2304, index 195 is 2499, index 196 is 0 and index 2499 is 2303.
    for (size_t i = 0; i < records->size(); ++i)
        ASSERT_EQ((*records)[i].asObject()->getInt("id"), int64_t(i < 196 ? 2304 + i : i - 196)) << i;
    EXPECT_EQ(json::serialize((*records)[0]),
        R"({"id":2304,"title":"t","body":"b","schedule":{"at":")" + later.toIsoStringWholeSeconds() + R"("}})");
}

// Presentation while the application is active, and the user's responses.
struct DeliveryTest : DeliveryFixture {
    // Does not start the service: a test calls start() or startWithPresentation() first and so
    // chooses the configuration itself.
    void activate()
    {
        harness.application.didBecomeActive();
        harness.listen(kService, "localNotificationReceived");
    }
    // Options the presenter was handed for the notification; 0 when it was not shown.
    uint32_t shownWith(const std::string& identifier)
    {
        // The first match decides. A notification that was shown with no options also gives 0, so
        // this cannot tell the two apart.
        for (auto& s : notifications.presenter->shown)
            if (s.notification.request.identifier == identifier)
                return s.options;
        return 0;
    }
    size_t receivedCount(int64_t id)
    {
        size_t n = 0;
        // Events whose data is missing or no object are passed over, and one without an id counts
        // as -99, so neither can match a real id.
        for (auto& e : harness.eventsNamed("localNotificationReceived"))
            if (e.data && e.data->asObject() && e.data->asObject()->getInt("id", -99) == id)
                ++n;
        return n;
    }
};

TEST_F(DeliveryTest, PresentationFollowsTheStoredObjectThenTheConfiguration)
{
    struct Case {
        const char* what;
        std::optional<Value> configured; // none: key absent
        Object keys;
        uint32_t options;
        std::string out; // standard output
    };
    // The rows go through the order of decision: a boolean `foreground` comes first, then `silent`
    // when it is true, then the configured list, and without a usable list the full set. Names are
    // matched by case, so "List" is reported as unknown while "sound" and "badge" beside it still
    // apply. A single element that is no string discards the whole list.
    const Case cases[] = {
        { "default set", std::nullopt, {}, Presentation::All, "" },
        { "configured banner, unknown alert", Array { "banner", "alert" }, {}, Presentation::Banner,
            "Unrecognized presentation option: alert\n" },
        { "configured order and case", Array { "List", "sound", "badge" }, {}, Presentation::Sound | Presentation::Badge,
            "Unrecognized presentation option: List\n" },
        { "empty array presents nothing", Array {}, {}, 0, "" },
        { "not all strings: default", Array { "banner", 1 }, {}, Presentation::All, "" },
        { "not an array: default", Value("banner"), {}, Presentation::All, "" },
        { "foreground true beats the configuration", Array {}, { { "foreground", true } }, Presentation::All, "" },
        { "foreground false presents nothing", std::nullopt, { { "foreground", false } }, 0, "" },
        { "foreground beats silent", Array { "list" }, { { "foreground", true }, { "silent", true } }, Presentation::All, "" },
        { "silent presents nothing", std::nullopt, { { "silent", true } }, 0, "" },
        { "silent false goes on", Array { "list" }, { { "silent", false } }, Presentation::List, "" },
        { "silent not a boolean goes on", Array { "list" }, { { "silent", "yes" } }, Presentation::List, "" },
        { "foreground not a boolean goes on", Array { "badge" }, { { "foreground", 1 } }, Presentation::Badge, "" },
    };
    for (auto& c : cases) {
        // Each row has its own harness instead of the fixture's, because the configuration is set
        // before the bridge starts.
        BridgeHarness h;
        NotificationFixture n { h };
        auto deps = n.serviceDependencies();
        Object plugins;
        // Without a configured value the key is absent altogether, which gives the full set; an
        // empty array is a value and gives nothing.
        if (c.configured)
            plugins.set(kService, Object { { "presentationOptions", *c.configured } });
        h.setConfig(PluginConfig(plugins));
        h.addService(kService, [deps](Bridge&) { return makeLocalNotificationsService(deps); });
        h.start();
        h.application.didBecomeActive();
        h.listen(kService, "localNotificationReceived");
        auto object = note(1, c.keys);
        ::testing::internal::CaptureStdout();
        // Output is captured from after the start, so the line about an unknown option has to be
        // printed while the notification is being presented, not when the configuration is loaded.
        auto rec = h.callAndRun(kService, "schedule", Object { { "notifications", Array { object } } });
        auto out = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(rec->finished()) << c.what;
        // Counts a notification that never reached the presenter as 0, the same as one handed over
        // without options.
        uint32_t shown = n.presenter->shown.empty() ? 0 : n.presenter->shown[0].options;
        EXPECT_EQ(shown, c.options) << c.what;
        EXPECT_EQ(out, c.out) << c.what;
        EXPECT_EQ(h.eventsNamed("localNotificationReceived").size(), 1u) << c.what << ": sent whatever is presented";
        EXPECT_TRUE(std::none_of(h.logLines.begin(), h.logLines.end(), [](auto& l) { return l.find("Unrecognized") != std::string::npos; }))
            << c.what << ": not on the bridge log";
    }
}

TEST_F(DeliveryTest, ReceivedEventCarriesTheFullRecord)
{
    start();
    activate();
    auto when = Date { harness.clock->now().time + 2min };
    schedule({ note(8, { { "schedule", Object { { "at", when } } }, { "actionTypeId", "chat" }, { "badge", 2 },
        { "extra", Object { { "when", when }, { "n", 1 } } }, { "sound", "ping.wav" } }) });
    // Scheduling alone sends no event; it comes with the delivery.
    EXPECT_EQ(receivedCount(8), 0u);
    // Moving the clock makes the notification due, and the run that follows lets the delivery and
    // its event happen.
    harness.clock->advance(2min);
    harness.runUntilIdle();
    auto events = harness.eventsNamed("localNotificationReceived");
    ASSERT_EQ(events.size(), 1u);
    auto iso = when.toIsoStringWholeSeconds();
    // Here `extra.when` and `schedule.at` have the same whole-second text. The attachments appear
    // as an empty list though none were passed, while `foreground`, also not passed, is missing.
    EXPECT_EQ(json::serialize(*events[0].data),
        R"({"id":8,"title":"Title 8","body":"Body 8","extra":{"when":")" + iso + R"(","n":1},"schedule":{"at":")" + iso
            + R"("},"sound":"ping.wav","actionTypeId":"chat","attachments":[],"badge":2})");
    EXPECT_EQ(shownWith("8"), Presentation::All);
    EXPECT_EQ(notifications.center->badgeCount(), 2);
}

TEST_F(DeliveryTest, WithoutStoredObjectTheConfigurationDecides)
{
    // A request made by other code (or before a restart) has no stored
    // object: `silent` is not known and the configured options apply.
    startWithPresentation(Array { "list" });
    activate();
    platform::NotificationContent content;
    content.title = "t";
    notifications.center->add({ "77", content, std::nullopt });
    harness.runUntilIdle();
    EXPECT_EQ(shownWith("77"), Presentation::List);
    // The event is sent for a request the service did not make, with its id read from the
    // identifier "77".
    EXPECT_EQ(receivedCount(77), 1u);
}

TEST_F(DeliveryTest, InactiveApplicationShowsEverythingWithoutAsking)
{
    // activate() is left out on purpose. The empty list and `foreground` false would each give 0
    // in an active application, so the full set below shows that neither was consulted, and no
    // received event is sent.
    startWithPresentation(Array {});
    harness.listen(kService, "localNotificationReceived");
    schedule({ note(1, { { "foreground", false } }) });
    EXPECT_EQ(shownWith("1"), Presentation::All);
    EXPECT_EQ(receivedCount(1), 0u);
}

// Registers two action types that differ in one point that matters: "chat" asks to be told of a
// dismissal and "plain" does not.
struct ResponseTest : DeliveryTest {
    void SetUp() override
    {
        start();
        resolved("registerActionTypes", Object { { "types", Array {
            Object { { "id", "chat" }, { "iosCustomDismissAction", true },
                { "actions", Array { Object { { "id", "reply" }, { "input", true } }, Object { { "id", "later" } } } } },
            Object { { "id", "plain" }, { "actions", Array { Object { { "id", "ok" } } } } } } } });
    }
    std::vector<EventRecord> performed() { return harness.eventsNamed("localNotificationActionPerformed"); }
};

TEST_F(ResponseTest, ResponsesBecomeActionPerformed)
{
    harness.listen(kService, "localNotificationActionPerformed");
    // All five have no schedule, so they are delivered at once and can be answered. The table
    // below answers each of them one time.
    schedule({ note(1, { { "actionTypeId", "chat" } }), note(2, { { "actionTypeId", "chat" } }), note(3, { { "actionTypeId", "chat" } }),
        note(4, { { "actionTypeId", "plain" } }), note(5, { { "actionTypeId", "chat" } }) });
    struct Case {
        std::string identifier;
        std::string action;
        std::optional<std::string> text;
        std::string expected; // the event data without `notification`; empty: no event
    };
    // The platform's default and dismiss identifiers become "tap" and "dismiss"; other actions
    // keep their own. Dismissing 3, of type "chat", sends an event, and dismissing 4, of type
    // "plain", sends none. `inputValue` appears only where text was entered.
    const Case cases[] = {
        { "1", std::string(platform::kDefaultActionIdentifier), std::nullopt, R"({"actionId":"tap"})" },
        { "2", "reply", "On my way", R"({"actionId":"reply","inputValue":"On my way"})" },
        { "3", std::string(platform::kDismissActionIdentifier), std::nullopt, R"({"actionId":"dismiss"})" },
        { "4", std::string(platform::kDismissActionIdentifier), std::nullopt, "" },
        { "5", "later", std::nullopt, R"({"actionId":"later"})" },
    };
    for (auto& c : cases) {
        // Drops the event of the row before, so that the count below is for this response alone.
        harness.clearEvents();
        notifications.center->receiveResponse(c.identifier, c.action, c.text);
        harness.runUntilIdle();
        auto events = performed();
        if (c.expected.empty()) {
            EXPECT_TRUE(events.empty()) << c.identifier;
            continue;
        }
        ASSERT_EQ(events.size(), 1u) << c.identifier;
        auto data = *events[0].data->asObject();
        // Copied out before the key is erased from `data`, which would leave a pointer into it
        // dangling. What remains is compared as text with the row.
        auto record = *data.getObject("notification");
        EXPECT_EQ(record.getInt("id", -1), std::stoll(c.identifier));
        EXPECT_EQ(record.getString("actionTypeId", ""), c.identifier == "4" ? "plain" : "chat");
        data.erase("notification");
        EXPECT_EQ(json::serialize(Value(data)), c.expected) << c.identifier;
    }
}

TEST_F(ResponseTest, ResponseBeforeAnyListenerReachesTheFirstListener)
{
    schedule({ note(1, { { "actionTypeId", "chat" } }) });
    notifications.center->receiveResponse("1", "reply", "typed early");
    harness.runUntilIdle();
    EXPECT_TRUE(performed().empty());
    // The event held since the response comes out once a listener is added; the test does not
    // answer the notification again.
    harness.listen(kService, "localNotificationActionPerformed");
    auto events = performed();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data->asObject()->getString("inputValue", ""), "typed early");
    EXPECT_EQ(events[0].data->asObject()->getString("actionId", ""), "reply");
}

// The fixture and its center exist before the service does, so the response arrives with no
// service to take it. It has to be kept across addService(), start() and listen(), in that order,
// and come out exactly once.
TEST(ResponseBeforeLoad, HeldByTheRouterUntilTheServiceLoads)
{
    BridgeHarness harness;
    NotificationFixture notifications { harness };
    platform::NotificationContent content;
    content.title = "launch";
    notifications.center->add({ "5", content, std::nullopt });
    harness.runUntilIdle();
    notifications.center->receiveResponse("5", std::string(platform::kDefaultActionIdentifier));
    harness.runUntilIdle();
    auto deps = notifications.serviceDependencies();
    harness.addService(kService, [deps](Bridge&) { return makeLocalNotificationsService(deps); });
    harness.start();
    harness.listen(kService, "localNotificationActionPerformed");
    auto events = harness.eventsNamed("localNotificationActionPerformed");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data->asObject()->getString("actionId", ""), "tap");
    // The service never scheduled this notification, so the title can only come from the request
    // delivered with the response.
    EXPECT_EQ(events[0].data->asObject()->getObject("notification")->getString("title", ""), "launch");
}

} // namespace
