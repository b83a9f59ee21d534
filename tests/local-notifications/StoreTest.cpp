// The notification store: what survives a restart, what a crash leaves, and
// what the application finds at its next start.

#include "NotificationTestSupport.h"

#include "platform/notifications/PermissionsCommand.h"
#include "platform/notifications/UserNotificationCodec.h"
#include "platform/notifications/SqliteUserNotificationStore.h"

#include <csignal>
#include <sstream>
#include <sys/wait.h>

namespace calvento::testing {
namespace {

using platform::AuthorizationStatus;
using platform::SqliteUserNotificationStore;

// Opens the file anew on each call, which is how these tests stage a restart. A failed open is
// recorded as a test failure and yields null; the error text is read only in that case, since a
// successful result has no error.
std::shared_ptr<SqliteUserNotificationStore> openStore(const std::filesystem::path& file)
{
    auto store = SqliteUserNotificationStore::open(file);
    EXPECT_TRUE(store.ok()) << (store.ok() ? "" : store.error().description);
    return store.ok() ? *store : nullptr;
}

// Encodes a request, decodes it again and compares the whole struct, once for each of three
// triggers, so a field the codec forgets shows up as an inequality.
TEST(NotificationCodec, RequestsRoundTripLosslessly)
{
    platform::NotificationRequest r;
    r.identifier = "-3";
    r.content.title = "T";
    r.content.body = "B\n\"quoted\"";
    // The data sets real dates beside user keys that begin with a dollar sign. If the stored form
    // marks dates or escapes with such keys, it must still tell them apart from the user's own.
    r.content.userInfo = Object { { "cap_schedule", Object { { "at", at("2024-03-01T09:30:00.125Z") }, { "every", "day" } } },
        { "cap_extra", Object { { "$date", 5 }, { "$$x", Array { at("2030-01-01T00:00:00Z"), Value() } }, { "n", 1.5 } } } };
    r.content.categoryIdentifier = "CHAT";
    r.content.threadIdentifier = "th";
    r.content.relevanceScore = 0.25;
    r.content.interruptionLevel = platform::InterruptionLevel::Critical;
    r.content.sound = platform::NotificationSound { "public/a.wav" };
    r.content.badge = 7;
    r.content.attachments = { { "img", "file:///a.png", { { "k", "v" } } } };
    // Only month and weekday are filled in; the other calendar fields keep their defaults and must
    // come back that way, not as some explicit number.
    r.trigger = platform::CalendarTrigger { { .month = 3, .weekday = 2 }, true };
    auto back = platform::decodeNotificationRequest(platform::encodeNotificationRequest(r));
    ASSERT_TRUE(back.ok()) << back.error().description;
    EXPECT_EQ(*back, r);
    // These two checks spell out the pair that could be confused: the schedule's date returns as a
    // date, while the object whose key is called $date keeps its plain number 5.
    EXPECT_TRUE(back->content.userInfo.getObject("cap_schedule")->find("at")->isDate());
    EXPECT_FALSE(back->content.userInfo.getObject("cap_extra")->find("$date")->isDate()) << "the user's own $date key";

    r.trigger = platform::TimeIntervalTrigger { 90.5, true };
    EXPECT_EQ(*platform::decodeNotificationRequest(platform::encodeNotificationRequest(r)), r);
    // The date an `at` interval was measured to, to the nanosecond.
    r.trigger = platform::TimeIntervalTrigger { 90.5, true, Date { at("2030-01-01T00:00:00.001Z").time + std::chrono::nanoseconds(7) } };
    // The date lies 1,000,007 ns past the second, so a stored form with millisecond precision
    // would lose the last 7 ns and fail here.
    EXPECT_EQ(*platform::decodeNotificationRequest(platform::encodeNotificationRequest(r)), r);
}

// Two rigs use one file in turn. The first goes out of scope before the second opens, so whatever
// the second reports has come from the file.
TEST(NotificationStore, PendingRequestsAndTheirCapKeysSurviveARestart)
{
    TempFolder folder;
    auto file = folder.path / "state" / "notifications.sqlite";
    // 1798761600 is 2027-01-01T00:00:00Z, so the notification is due at 01:00:00Z, the time the
    // serialized record must show further down.
    auto schedule = Object { { "at", Date { Date::fromSeconds(1798761600).time + 1h } }, { "repeats", false } };
    auto extra = Object { { "when", at("2024-03-01T09:30:00Z") }, { "list", Array { 1, "two" } } };
    {
        ServiceRig rig(openStore(file));
        // Status, categories and badge each get a value here that the second rig is never given,
        // so finding them there proves they were stored.
        rig.notifications.center->setAuthorizationStatus(AuthorizationStatus::Provisional);
        rig.notifications.center->setNotificationCategories({ { .identifier = "GENERAL", .options = 1 } });
        rig.notifications.center->setBadgeCount(4);
        // Notification 1 waits for its date, while 2 has no schedule and is delivered at once. The
        // two therefore test both stored lists, pending and delivered.
        auto rec = rig.schedule({ notification(1, { { "schedule", schedule }, { "extra", extra } }), notification(2) });
        ASSERT_FALSE(rec->last().isRejection());
    }
    ServiceRig rig(openStore(file));
    auto pending = rig.pending();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].identifier, "1");
    // The schedule and the extra data travel inside userInfo under the cap_ keys, and the service
    // rebuilds its own record from them below.
    EXPECT_EQ(pending[0].content.userInfo, (Object { { "cap_schedule", schedule }, { "cap_extra", extra } }));
    auto records = rig.records("getAll", Object { { "state", "SCHEDULED" } });
    ASSERT_EQ(records.size(), 1u);
    // Comparing the text fixes key order and types too: the identifier is the string "1" in the
    // center but the number 1 in the record, and a date on a whole second prints without a
    // fraction.
    EXPECT_EQ(json::serialize(records[0]),
        R"({"id":1,"title":"Title 1","body":"Body","extra":{"when":"2024-03-01T09:30:00Z","list":[1,"two"]},)"
        R"("schedule":{"at":"2027-01-01T01:00:00Z","repeats":false},"sound":"","actionTypeId":"","attachments":[]})");
    EXPECT_EQ(rig.deliveredIds(), std::vector<std::string> { "2" });
    EXPECT_EQ(rig.notifications.center->badgeCount(), 4);
    std::vector<platform::NotificationCategory> categories;
    rig.notifications.center->getNotificationCategories([&](auto list) { categories = std::move(list); });
    std::optional<platform::NotificationSettings> settings;
    rig.notifications.center->getNotificationSettings([&](auto s) { settings = s; });
    // The two getters answer through callbacks that write to the locals above, so the queued work
    // has to run before those locals are read.
    rig.harness.runUntilIdle();
    ASSERT_EQ(categories.size(), 1u);
    EXPECT_EQ(categories[0].identifier, "GENERAL");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->authorizationStatus, AuthorizationStatus::Provisional);
    // The fire date comes back too: it fires an hour after the first start.
    rig.advance(1h);
    // Notification 2 was delivered in the first run and 1 only now, so the restored entry stays
    // ahead of the new one.
    EXPECT_EQ(rig.deliveredIds(), (std::vector<std::string> { "2", "1" }));
}

// Schedules two notifications, lets the clock pass their dates with no center running, and checks
// what a new center makes of the backlog, then that one more restart adds nothing.
TEST(NotificationStore, WhatFellDueWhileNotRunningIsDeliveredOnceAtTheNextStart)
{
    TempFolder folder;
    auto file = folder.path / "notifications.sqlite";
    {
        ServiceRig rig(openStore(file));
        rig.notifications.center->setAuthorizationStatus(AuthorizationStatus::Authorized);
        auto now = rig.harness.clock->now();
        // Number 1 is due once after 10 minutes and number 2 every 2 minutes. The rig ends without
        // moving its clock, so neither fires in the first run.
        rig.schedule({ notification(1, { { "schedule", Object { { "at", Date { now.time + 10min } } } } }),
            notification(2, { { "schedule", Object { { "at", Date { now.time + 2min } }, { "repeats", true } } } }) });
    }
    BridgeHarness harness;
    // The clock moves before the fixture is built, so the center finds both dates already in the
    // past when it loads the store.
    harness.clock->advance(1h); // the application was away for an hour
    NotificationFixture notifications(harness, openStore(file));
    harness.runUntilIdle();
    // Held by reference, so the count taken after restart() covers both starts together.
    auto& shown = notifications.presenter->shown;
    ASSERT_EQ(shown.size(), 2u) << "each once, not once per missed repetition";
    // The backlog comes out by due time, not by identifier: 2 was first due at 00:02 and 1 at
    // 00:10.
    EXPECT_EQ(shown[0].notification.request.identifier, "2");
    EXPECT_EQ(shown[1].notification.request.identifier, "1");
    // Away from 00:00 to 01:00, the repeating request missed 30 turns. The next one is counted
    // from the original start, which gives 01:02.
    EXPECT_EQ(notifications.center->nextFireDate()->toIsoString(), "2027-01-01T01:02:00Z") << "back on the 2-minute grid";
    notifications.restart();
    harness.runUntilIdle();
    EXPECT_EQ(shown.size(), 2u) << "not delivered again at the start after";
}

// A child process keeps rewriting every row in one transaction per round
// and is killed at an arbitrary moment: the store must hold one whole round.
TEST(NotificationStore, AKillMidTransactionLeavesTheOldOrTheNewState)
{
    TempFolder folder;
    auto file = folder.path / "notifications.sqlite";
    constexpr int kRows = 300;
    // Builds one round: 300 puts and a badge, all carrying the number n. A mix of two rounds would
    // then show as a row whose title or data disagrees with the badge.
    auto round = [](int64_t n) {
        std::vector<platform::UserNotificationStoreChange> changes;
        for (int i = 0; i < kRows; ++i) {
            platform::NotificationRequest r;
            // The identifiers are the same in each round, so a later round replaces the rows of
            // the earlier one and the count stays at 300.
            r.identifier = std::to_string(i);
            r.content.title = "round " + std::to_string(n);
            r.content.userInfo = Object { { "cap_extra", n } };
            changes.push_back(platform::StoreChange::PutPending { std::make_shared<const platform::NotificationRequest>(r), std::nullopt, uint64_t(i + 1) });
        }
        changes.push_back(platform::StoreChange::SetBadge { n });
        return changes;
    };
    // Round 0 gives the file a complete state before the child exists. The store is a temporary,
    // dropped at the end of this statement, because an SQLite connection must not be carried
    // across fork().
    ASSERT_TRUE(openStore(file)->apply(round(0)).ok());
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child never leaves this block: it loops until killed or ends through _exit, which runs
    // no destructors, so its copies of the parent's objects, such as folder, are not torn down.
    if (child == 0) {
        close(pipeFds[0]);
        // The child opens its own connection, and reports failure by exit code because a test
        // failure recorded in its memory would not reach the parent.
        auto store = SqliteUserNotificationStore::open(file);
        if (!store.ok())
            _exit(1);
        // A number goes into the pipe only after its round was applied, so each number the parent
        // reads stands for a committed round.
        for (int64_t n = 1;; ++n) {
            if (!(*store)->apply(round(n)).ok())
                _exit(2);
            (void)!write(pipeFds[1], &n, sizeof n);
        }
    }
    // The parent must give up its own write end. Otherwise, if the child ended early, read() would
    // wait forever instead of reporting the end of the pipe.
    close(pipeFds[1]);
    int64_t committed = 0;
    // Rounds start at 1, so after five reads committed is 5. The child keeps writing meanwhile,
    // which leaves the moment of the kill open.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(read(pipeFds[0], &committed, sizeof committed), ssize_t(sizeof committed));
    kill(child, SIGKILL);
    int status = 0;
    // Waits until the child is really gone, so that the store is not opened while the child could
    // still be writing.
    waitpid(child, &status, 0);
    close(pipeFds[0]);
    // Death by signal shows that the child was still at work; an exit with 1 or 2 would mean that
    // its open or a write had failed.
    EXPECT_TRUE(WIFSIGNALED(status));

    auto snapshot = openStore(file)->load();
    ASSERT_TRUE(snapshot.ok()) << snapshot.error().description;
    ASSERT_EQ(snapshot->pending.size(), size_t(kRows));
    auto badge = snapshot->badge;
    // The child may have got further than the last number read: with committed at 5 the badge can
    // be 5 or more, but not less.
    EXPECT_GE(badge, committed) << "a committed round is never lost";
    for (auto& entry : snapshot->pending) {
        EXPECT_EQ(entry.request.content.title, "round " + std::to_string(badge)) << entry.request.identifier;
        EXPECT_EQ(entry.request.content.userInfo.getInt("cap_extra"), badge);
    }
}

// Makes the last change of a batch fail inside SQLite, then checks that the changes before it are
// undone and that the store can still be written.
TEST(NotificationStore, ABatchThatFailsPartWayChangesNothing)
{
    TempFolder folder;
    auto store = openStore(folder.path / "n.sqlite");
    ASSERT_TRUE(store->apply({ platform::StoreChange::SetBadge { 1 } }).ok());
    // A trigger (made by another connection) refuses one row, mid-batch.
    auto other = platform::sqlite::Database::open(folder.path / "n.sqlite");
    ASSERT_TRUE(other.ok());
    // RAISE(ABORT) undoes just the statement that hit it. The badge and the row written earlier in
    // the batch go away only if the store rolls back its whole transaction.
    ASSERT_TRUE(other->execute("CREATE TRIGGER refuse BEFORE INSERT ON pending WHEN NEW.identifier = 'boom' "
                               "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                    .ok());
    auto ok = std::make_shared<platform::NotificationRequest>();
    ok->identifier = "ok";
    auto boom = std::make_shared<platform::NotificationRequest>();
    boom->identifier = "boom";
    // The refused row comes last on purpose: by then the badge and "ok" have been carried out and
    // there is something to undo.
    auto written = store->apply({ platform::StoreChange::SetBadge { 2 }, platform::StoreChange::PutPending { ok, std::nullopt, 1 },
        platform::StoreChange::PutPending { boom, std::nullopt, 2 } });
    EXPECT_FALSE(written.ok());
    auto snapshot = store->load();
    ASSERT_TRUE(snapshot.ok());
    // The badge is back at the 1 from the first batch, not at the 2 of the failed one.
    EXPECT_EQ(snapshot->badge, 1);
    EXPECT_TRUE(snapshot->pending.empty());
    // And the store goes on working afterwards.
    EXPECT_TRUE(store->apply({ platform::StoreChange::PutPending { ok, std::nullopt, 1 } }).ok());
    // A transaction left open by the failure would get in the way of this write. It reuses "ok"
    // and position 1, which the failed batch must have left free.
    EXPECT_EQ(store->load()->pending.size(), 1u);
}

// Gives each request a title and number of its own, so one stored under another's identifier or
// position is noticed when the loaded rows are compared with the originals.
TEST(NotificationStore, EveryRequestOfALargeBatchIsStoredAsItself)
{
    // Large enough to be encoded ahead, with changes of other kinds between
    // the requests, and of each size the batch is cut at.
    for (size_t count : { size_t(1023), size_t(1500), size_t(4099) }) {
        TempFolder folder;
        auto store = openStore(folder.path / "n.sqlite");
        std::vector<platform::UserNotificationStoreChange> changes;
        std::vector<std::shared_ptr<platform::NotificationRequest>> requests;
        for (size_t i = 0; i < count; ++i) {
            auto r = std::make_shared<platform::NotificationRequest>();
            r->identifier = std::to_string(i);
            r->content.title = "Title " + std::to_string(i);
            r->content.userInfo = Object { { "cap_extra", Object { { "n", int64_t(i) } } } };
            requests.push_back(r);
            changes.push_back(platform::StoreChange::PutPending { r, std::nullopt, uint64_t(i + 1) });
            // The extra badges shift requests away from their own index: request 97 is change 98,
            // and request 98 is change 100. Code that confused the two counts would store the
            // wrong content.
            if (i % 97 == 0)
                changes.push_back(platform::StoreChange::SetBadge { int64_t(i) });
        }
        // Removes a row put by the same batch, so the changes have to take effect in the order
        // given; the store ends with count - 1 rows.
        changes.push_back(platform::StoreChange::RemovePending { { "3" } });
        ASSERT_TRUE(store->apply(changes).ok()) << count;
        auto snapshot = store->load();
        ASSERT_TRUE(snapshot.ok()) << count;
        ASSERT_EQ(snapshot->pending.size(), count - 1) << count;
        for (auto& entry : snapshot->pending) {
            // Positions were handed out as i + 1, so this leads back to the original. Position 4,
            // index 3, must be absent.
            auto i = entry.position - 1;
            ASSERT_NE(i, 3u) << count;
            EXPECT_EQ(entry.request, *requests[i]) << count << ": request " << i;
        }
    }
}

TEST(NotificationStore, ALongPendingListComesBackWholeAndInOrder)
{
    // Long enough to be encoded for the store and copied out in parts.
    for (int count : { 1000, 3001 }) {
        TempFolder folder;
        ServiceRig rig(openStore(folder.path / "n.sqlite"));
        Array list;
        // Identifiers and fire dates both fall as the list goes on, so sorting by either would
        // reverse it. Only keeping the order of scheduling passes.
        for (int i = count; i > 0; --i)
            list.push_back(notification(i, { { "schedule", Object { { "at", Date { rig.harness.clock->now().time + 1h + std::chrono::seconds(i) } } } },
                { "extra", Object { { "n", i } } } }));
        auto rec = rig.schedule(std::move(list));
        ASSERT_FALSE(rec->last().isRejection()) << count;
        auto pending = rig.pending();
        ASSERT_EQ(pending.size(), size_t(count));
        for (int at = 0; at < count; ++at) {
            // With 1000 entries, place 0 holds identifier 1000 and place 999 holds 1.
            auto i = count - at;
            EXPECT_EQ(pending[at].identifier, std::to_string(i)) << count << ": place " << at;
            EXPECT_EQ(pending[at].content.title, "Title " + std::to_string(i)) << count << ": place " << at;
            EXPECT_EQ(pending[at].content.userInfo.getObject("cap_extra")->getInt("n"), i) << count << ": place " << at;
        }
        // Asks the service for the same list, since its records are converted from the requests
        // and could lose order or data on their own.
        auto records = rig.records("getPending");
        ASSERT_EQ(records.size(), size_t(count));
        for (int at = 0; at < count; ++at) {
            auto* record = records[at].asObject();
            EXPECT_EQ(record->getInt("id"), count - at) << count << ": record " << at;
            EXPECT_EQ(record->getObject("extra")->getInt("n"), count - at) << count << ": record " << at;
        }
        // The first rig is still alive here, so two stores have the file open at once.
        ServiceRig restarted(openStore(folder.path / "n.sqlite"));
        EXPECT_EQ(restarted.pending().size(), size_t(count)) << count << ": after a restart";
    }
}

TEST(NotificationStore, DefaultPathIsPerBundleUnderTheStateHome)
{
    // The value is copied before setenv, which may invalidate the pointer from getenv. Afterwards
    // the pointer serves only to tell whether the variable was set, and the test puts that state
    // back for the tests that follow.
    auto* saved = std::getenv("XDG_STATE_HOME");
    std::string restore = saved ? saved : "";
    setenv("XDG_STATE_HOME", "/tmp/state-home", 1);
    EXPECT_EQ(SqliteUserNotificationStore::defaultPath("com.example.app")->string(),
        "/tmp/state-home/calvento/com.example.app/notifications.sqlite");
    // The identifier becomes a folder name, so those that are empty, climb upwards, add a level or
    // contain a space must be refused.
    for (auto* bad : { "", ".", "..", "../x", "a/b", "a b" })
        EXPECT_FALSE(SqliteUserNotificationStore::defaultPath(bad).ok()) << bad;
    if (saved)
        setenv("XDG_STATE_HOME", restore.c_str(), 1);
    else
        unsetenv("XDG_STATE_HOME");
}

// Runs the command for each action and reads the result through a separately opened store, then
// checks the exit codes for bad arguments.
TEST(PermissionsCommand, SetsTheStoredAuthorization)
{
    TempFolder folder;
    auto* saved = std::getenv("XDG_STATE_HOME");
    std::string restore = saved ? saved : "";
    setenv("XDG_STATE_HOME", folder.path.c_str(), 1);
    struct Case {
        const char* action;
        AuthorizationStatus status;
    };
    // All four actions write to one file in turn, so each has to replace the decision before it;
    // "reset" comes last and must clear "provisional".
    for (auto c : { Case { "grant", AuthorizationStatus::Authorized }, Case { "deny", AuthorizationStatus::Denied },
             Case { "provisional", AuthorizationStatus::Provisional }, Case { "reset", AuthorizationStatus::NotDetermined } }) {
        std::ostringstream out, err;
        EXPECT_EQ(platform::runPermissionsCommand({ "com.example.app", "notifications", c.action }, out, err), 0) << err.str();
        auto store = openStore(folder.path / "calvento" / "com.example.app" / "notifications.sqlite");
        EXPECT_EQ(store->load()->authorization, c.status) << c.action;
    }
    std::ostringstream out, err;
    // An unknown action or an unknown permission gives 2, while a well-formed command with an
    // unusable bundle identifier gives 1.
    EXPECT_EQ(platform::runPermissionsCommand({ "com.example.app", "notifications", "allow" }, out, err), 2);
    EXPECT_EQ(platform::runPermissionsCommand({ "com.example.app", "camera", "grant" }, out, err), 2);
    EXPECT_EQ(platform::runPermissionsCommand({ "../escape", "notifications", "grant" }, out, err), 1);
    // Joined to the calvento folder, "../escape" would land exactly here, so nothing may have been
    // created.
    EXPECT_FALSE(std::filesystem::exists(folder.path / "escape"));
    if (saved)
        setenv("XDG_STATE_HOME", restore.c_str(), 1);
    else
        unsetenv("XDG_STATE_HOME");
}

// Writes a denial straight to the store and starts a rig on it: scheduling must respect the stored
// answer and not prompt.
TEST(PermissionsCommand, TheNextStartSeesTheDecision)
{
    TempFolder folder;
    auto file = folder.path / "notifications.sqlite";
    ASSERT_TRUE(openStore(file)->apply({ platform::StoreChange::SetAuthorization { AuthorizationStatus::Denied } }).ok());
    ServiceRig rig(openStore(file));
    rig.schedule({ notification(1) });
    EXPECT_EQ(rig.notifications.prompt->asks(), 0) << "denied: nobody is asked";
}

} // namespace
} // namespace calvento::testing
