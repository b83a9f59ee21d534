// The notification agent's core: one timer over every application's store,
// stores it must not touch, the permission, a store still held by the
// application, and the user's answer kept until the application has it.

#include "NotificationTestSupport.h"

#include "platform/notifications/NotificationAgent.h"
#include "platform/notifications/NotificationAgentFiles.h"
#include "platform/notifications/NotificationStoreOwner.h"
#include "platform/notifications/SqliteUserNotificationStore.h"
#include "ports/testing/ScopedEnvironment.h"

#include <sqlite3.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace calvento::testing {
namespace {

namespace fs = std::filesystem;
using platform::AuthorizationStatus;
using platform::LocalUserNotificationCenter;
using platform::NotificationAgent;
using platform::NotificationStoreOwner;
using platform::SqliteUserNotificationStore;

// Reads the file byte for byte. A file that cannot be opened gives an empty string and no error,
// so a missing file and an empty one compare equal here.
std::string contentsOf(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// An agent with its own folder of stores, on the harness's clock and queues. The callbacks capture
// `this`, so the rig must stay where it was built. `agent` is declared last and so is destroyed
// first, while the maps and vectors its callbacks write to still exist.
struct AgentRig {
    TempFolder folder;
    BridgeHarness harness;
    std::map<std::string, std::shared_ptr<RecordingNotificationPresenter>> presenters;
    // Weak, so that reaching a center from a test does not keep it alive once the agent has let it
    // go.
    std::map<std::string, std::weak_ptr<LocalUserNotificationCenter>> centers;
    std::vector<std::pair<std::string, platform::NotificationResponse>> answers;
    std::vector<std::string> reports;
    std::shared_ptr<NotificationAgent> agent;

    AgentRig()
    {
        NotificationAgent::Dependencies deps;
        deps.root = folder.path;
        deps.clock = harness.clock;
        deps.queues = &harness.queues;
        deps.mainQueue = harness.mainQueue;
        // Each call puts a new presenter under the id, so `shown` starts from nothing when an
        // application is taken again. The center comes later through the second member, which is
        // why the inner lambda has its own copy of the id.
        deps.present = [this](const std::string& id) {
            auto presenter = std::make_shared<RecordingNotificationPresenter>();
            presenters[id] = presenter;
            return NotificationAgent::Presentation { presenter, [this, id](auto& center) { centers[id] = center; }, [] { return false; } };
        };
        deps.answered = [this](const std::string& id, const platform::NotificationResponse& r) { answers.emplace_back(id, r); };
        deps.report = [this](const std::string& line) { reports.push_back(line); };
        agent = NotificationAgent::create(std::move(deps));
    }

    // The layout the agent finds under its root: a folder named by the application's identifier
    // with the store file inside.
    fs::path file(const std::string& id) const { return folder.path / id / SqliteUserNotificationStore::kFileName; }

    // A center on the application's own store file, with the same clock and queues as the agent.
    // The tests let go of the result before another center or the agent takes the file.
    std::shared_ptr<LocalUserNotificationCenter> application(const std::string& id,
        std::shared_ptr<platform::UserNotificationCenterDelegate> delegate = nullptr)
    {
        LocalUserNotificationCenter::Dependencies deps;
        deps.store = SqliteUserNotificationStore::open(file(id)).value();
        deps.clock = harness.clock;
        deps.queues = &harness.queues;
        deps.mainQueue = harness.mainQueue;
        deps.mode = platform::SchedulerMode::Driven;
        auto center = LocalUserNotificationCenter::create(std::move(deps));
        if (delegate)
            center->setDelegate(delegate);
        return center;
    }

    // What an application leaves behind when it quits: its store with
    // requests due after these many seconds.
    void leave(const std::string& id, std::vector<std::pair<std::string, double>> requests,
        AuthorizationStatus status = AuthorizationStatus::Authorized, std::string category = {})
    {
        auto center = application(id);
        // The status is kept in the store beside the requests; the agent learns it from there, as
        // nothing else in the rig passes it on.
        center->setAuthorizationStatus(status);
        if (!category.empty()) {
            platform::NotificationCategory chat;
            chat.identifier = category;
            chat.options = platform::CategoryOption::CustomDismissAction;
            center->setNotificationCategories({ chat });
        }
        for (auto& [identifier, seconds] : requests) {
            platform::NotificationRequest request;
            request.identifier = identifier;
            request.content.title = id + " " + identifier;
            request.content.categoryIdentifier = category;
            request.trigger = platform::TimeIntervalTrigger { seconds, false };
            center->add(request);
        }
        // The adds finish on the queues while the center still exists, and the second run handles
        // whatever its end leaves queued. Only then is the file ready for the next one to open it.
        harness.runUntilIdle();
        center.reset();
        harness.runUntilIdle();
    }

    // Identifiers in the order they were presented. The `contains` test matters: `presenters[id]`
    // for an application that was not taken would insert a null pointer, and the loop would then
    // dereference it.
    std::vector<std::string> shown(const std::string& id)
    {
        std::vector<std::string> out;
        if (presenters.contains(id))
            for (auto& s : presenters[id]->shown)
                out.push_back(s.notification.request.identifier);
        return out;
    }

    // The test plays the timer. The clock moves first because `fireDue` goes by the new time, and
    // the queues run last so that the presenters have been called when this returns.
    void advanceAndFire(std::chrono::milliseconds by)
    {
        harness.clock->advance(by);
        agent->fireDue();
        harness.runUntilIdle();
    }
};

TEST(NotificationAgent, OneTimerFiresTheDueNotificationsOfEveryApplication)
{
    AgentRig rig;
    // The clock does not move while the stores are written, so the 5, 10 and 20 seconds below all
    // count from this moment.
    auto start = rig.harness.clock->now();
    rig.leave("com.example.a", { { "1", 5 }, { "2", 20 } });
    rig.leave("com.example.b", { { "1", 10 } });
    rig.leave("com.example.c", {});
    // An application without requests is listed too, and the identifiers come out sorted.
    EXPECT_EQ(rig.agent->applications(), (std::vector<std::string> { "com.example.a", "com.example.b", "com.example.c" }));
    for (auto& id : rig.agent->applications())
        rig.agent->take(id);
    rig.harness.runUntilIdle();
    // `seconds` and `next` count from `start`. `a` and `b` hold what has been shown up to that
    // moment, not only what is new.
    struct Step {
        int seconds;
        std::vector<std::string> a, b;
        std::optional<int> next;
    };
    // The next date is the earliest over both stores: 5 from a, then 10 from b, then 20 from a
    // again, then none.
    std::vector<Step> steps {
        { 0, {}, {}, 5 },
        { 5, { "1" }, {}, 10 },
        { 10, { "1" }, { "1" }, 20 },
        { 20, { "1", "2" }, { "1" }, std::nullopt },
    };
    for (auto& step : steps) {
        // Set rather than advanced, so a step's offset does not add to the ones before it.
        rig.harness.clock->set(Date { start.time + std::chrono::seconds(step.seconds) });
        rig.agent->fireDue();
        rig.harness.runUntilIdle();
        EXPECT_EQ(rig.shown("com.example.a"), step.a) << step.seconds;
        EXPECT_EQ(rig.shown("com.example.b"), step.b) << step.seconds;
        auto next = rig.agent->nextFireDate();
        EXPECT_EQ(next.has_value(), step.next.has_value()) << step.seconds;
        if (next && step.next) {
            EXPECT_EQ(*next, Date { start.time + std::chrono::seconds(*step.next) }) << step.seconds;
        }
    }
    EXPECT_TRUE(rig.agent->idle());
    // Fired as in the application: moved from pending to delivered.
    rig.agent.reset();
    // Opened after the agent is gone, so this checks what reached the file and not what a center
    // holds in memory.
    auto snapshot = SqliteUserNotificationStore::open(rig.file("com.example.a")).value()->load().value();
    EXPECT_TRUE(snapshot.pending.empty());
    EXPECT_EQ(snapshot.delivered.size(), 2u);
}

TEST(NotificationAgent, StoresItMustNotTouchAreSkippedAndTheOthersServed)
{
    AgentRig rig;
    rig.leave("good", { { "1", 1 } });
    rig.leave("newer", { { "1", 1 } });
    {
        // `user_version` is a number SQLite keeps in the file header for the program's own use.
        // The database stays valid, so the agent has to refuse it by its version. The connection
        // is closed before the bytes are read below.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(rig.file("newer").c_str(), &db), SQLITE_OK);
        sqlite3_exec(db, "PRAGMA user_version = 7", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    fs::create_directories(rig.file("garbage").parent_path());
    // 8192 bytes without SQLite's header text, so this is no database in spite of its plausible
    // size. The temporary stream closes at the end of the statement, which writes the bytes out
    // before they are read back.
    std::ofstream(rig.file("garbage"), std::ios::binary) << std::string(8192, 'x');
    // Comparing bytes afterwards also catches a change that would leave the rows as they were.
    std::map<std::string, std::string> before;
    for (auto id : { "newer", "garbage" })
        before[id] = contentsOf(rig.file(id));

    // In sorted order "good" comes between "garbage" and "newer", so a refused store must stop
    // neither the loop nor the application after it.
    for (auto& id : rig.agent->applications())
        rig.agent->take(id);
    rig.advanceAndFire(1s);
    EXPECT_EQ(rig.shown("good"), (std::vector<std::string> { "1" }));
    struct Case {
        const char* id;
        const char* why;
    };
    for (auto c : { Case { "newer", "later version" }, Case { "garbage", "cannot be read" } }) {
        EXPECT_FALSE(rig.agent->holds(c.id)) << c.id;
        EXPECT_TRUE(rig.shown(c.id).empty()) << c.id;
        EXPECT_EQ(contentsOf(rig.file(c.id)), before[c.id]) << c.id << " is left as it was";
        // One line has to name both the application and the reason; finding them in two different
        // lines does not count.
        EXPECT_TRUE(std::any_of(rig.reports.begin(), rig.reports.end(),
            [&](auto& line) { return line.find(c.id) != std::string::npos && line.find(c.why) != std::string::npos; }))
            << c.id;
    }
}

TEST(NotificationAgent, ShowsNothingForAnApplicationWithoutPermission)
{
    struct Case {
        AuthorizationStatus status;
        bool shown;
    };
    // Provisional counts as permission, while NotDetermined is treated like a refusal.
    for (auto c : { Case { AuthorizationStatus::Authorized, true }, Case { AuthorizationStatus::Provisional, true },
             Case { AuthorizationStatus::Denied, false }, Case { AuthorizationStatus::NotDetermined, false } }) {
        AgentRig rig;
        rig.leave("app", { { "1", 1 } }, c.status);
        rig.agent->take("app");
        rig.advanceAndFire(1s);
        EXPECT_EQ(rig.shown("app").size(), c.shown ? 1u : 0u) << int(c.status);
        // Fired all the same: not shown later either.
        EXPECT_FALSE(rig.agent->nextFireDate()) << int(c.status);
    }
}

// Takes each answer; completes it only when told to (an application that
// crashes before its page listens never completes).
struct AnswerTaker final : platform::UserNotificationCenterDelegate {
    bool complete { true };
    std::vector<platform::NotificationResponse> received;
    // Answers at once with 0, so no presentation waits on this delegate.
    void willPresent(const platform::DeliveredNotification&, std::function<void(uint32_t)> done) override { done(0); }
    // Recorded before `complete` is looked at, so a test can count answers that arrived but were
    // not completed. In that case `done` is dropped without a call.
    void didReceive(const platform::NotificationResponse& response, std::function<void()> done) override
    {
        received.push_back(response);
        if (complete)
            done();
    }
};

// Follows one answer through four holders of the same store: the agent, an application that does
// not complete it, one that does, and one after that. It has to outlive the first two and end with
// the third.
TEST(NotificationAgent, TheAnswerIsKeptUntilTheApplicationHasIt)
{
    struct Case {
        std::string action;
        std::optional<std::string> text;
    };
    // A dismissal (its category asks for it) is kept too; the port starts nothing for it.
    for (auto& c : { Case { std::string(platform::kDefaultActionIdentifier), std::nullopt }, Case { "reply", "On my way" },
             Case { std::string(platform::kDismissActionIdentifier), std::nullopt } }) {
        AgentRig rig;
        rig.leave("app", { { "7", 1 } }, AuthorizationStatus::Authorized, "chat");
        rig.agent->take("app");
        rig.advanceAndFire(1s);
        ASSERT_EQ(rig.shown("app").size(), 1u);
        // Plays the user's action on the agent's center. The weak pointer can be locked because
        // the agent still holds the application.
        rig.centers["app"].lock()->receiveResponse("7", c.action, c.text);
        rig.harness.runUntilIdle();
        // Passing the answer to the `answered` callback does not use it up: the starts below still
        // have to find it in the store.
        ASSERT_EQ(rig.answers.size(), 1u) << c.action;
        EXPECT_EQ(rig.answers[0].first, "app");
        EXPECT_EQ(rig.answers[0].second.actionIdentifier, c.action);

        // The application starts; it crashes before it has taken the answer.
        rig.agent->release("app");
        // The release has to finish before the application opens the same file.
        rig.harness.runUntilIdle();
        auto taker = std::make_shared<AnswerTaker>();
        // Set before the center exists, because the answer already arrives in the first run of the
        // queues.
        taker->complete = false;
        auto app = rig.application("app", taker);
        rig.harness.runUntilIdle();
        ASSERT_EQ(taker->received.size(), 1u) << c.action;
        app.reset();
        rig.harness.runUntilIdle();
        // The next start has it again, takes it, and the one after has nothing.
        for (size_t expected : { 1u, 0u }) {
            // `complete` stays true here, so the first of these two starts receives the answer and
            // completes it. That completion is what leaves nothing for the second.
            auto next = std::make_shared<AnswerTaker>();
            app = rig.application("app", next);
            rig.harness.runUntilIdle();
            ASSERT_EQ(next->received.size(), expected) << c.action;
            if (expected) {
                EXPECT_EQ(next->received[0].actionIdentifier, c.action);
                // Compared as an optional: "On my way" must come back whole, and an answer without
                // text must not come back with an empty one.
                EXPECT_EQ(next->received[0].userText, c.text);
                EXPECT_EQ(next->received[0].notification.request.identifier, "7");
            }
            app.reset();
            rig.harness.runUntilIdle();
        }
    }
}

TEST(NotificationAgent, AStoreStillHeldIsTakenWhenTheApplicationLetsGo)
{
    for (bool startsAgain : { false, true }) {
        AgentRig rig;
        rig.leave("app", { { "1", 1 } });
        // The test takes the ownership itself, standing in for an application that has not
        // finished quitting.
        auto held = NotificationStoreOwner::acquire(rig.file("app")).value();
        rig.agent->take("app");
        rig.harness.runUntilIdle();
        EXPECT_FALSE(rig.agent->holds("app"));
        EXPECT_FALSE(rig.agent->idle()) << "waiting for the store";
        // The application is back before the store is free, so the agent's waiting take has to be
        // given up.
        if (startsAgain)
            rig.agent->release("app");
        held.reset();
        // Until the waiting thread has had the lock and the agent has decided.
        for (int i = 0; i < 500 && !rig.agent->holds("app") && !rig.agent->idle(); ++i) {
            // The wait is on a real thread, which the test clock cannot move, hence the real
            // sleep: at most 500 times 10 ms, about 5 s, and less once the agent holds the store
            // or has nothing left to wait for.
            std::this_thread::sleep_for(10ms);
            rig.harness.runUntilIdle();
        }
        EXPECT_EQ(rig.agent->holds("app"), !startsAgain);
        // Whoever does not hold it leaves it to the other: the application can take it.
        auto owner = NotificationStoreOwner::tryAcquire(rig.file("app")).value();
        // A store owned by someone else gives a value that tests false, not an error, so `value()`
        // works in both cases.
        EXPECT_EQ(bool(owner), startsAgain);
    }
}

TEST(NotificationAgent, StatusIsReadFromTheStores)
{
    AgentRig rig;
    auto start = rig.harness.clock->now();
    // The later request comes first, so a `nextDue` of 10 s must be the minimum and not simply the
    // first entry.
    rig.leave("a", { { "1", 30 }, { "2", 10 } });
    rig.leave("b", {}, AuthorizationStatus::Denied);
    // Being owned is what makes "b" count as running. Its requests and permission can still be
    // read meanwhile.
    auto held = NotificationStoreOwner::acquire(rig.file("b")).value();
    auto status = NotificationAgent::readStatus(rig.folder.path);
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status[0].bundleIdentifier, "a");
    EXPECT_EQ(status[0].pending, 2u);
    EXPECT_EQ(status[0].nextDue, Date { start.time + 10s });
    EXPECT_TRUE(status[0].granted);
    EXPECT_FALSE(status[0].running);
    EXPECT_EQ(status[1].pending, 0u);
    EXPECT_FALSE(status[1].nextDue);
    EXPECT_FALSE(status[1].granted);
    EXPECT_TRUE(status[1].running);
}

TEST(NotificationAgentFiles, RegistrationNamesTheProgramAndLaunchRecordsRoundTrip)
{
    TempFolder folder;
    ScopedEnvironment environment;
    // Both variables point into the temporary folder; otherwise the registration would write to
    // the D-Bus and autostart folders of whoever runs the tests.
    environment.set("XDG_DATA_HOME", (folder.path / "data").string());
    environment.set("XDG_CONFIG_HOME", (folder.path / "config").string());
    auto registered = platform::registerNotificationAgent("/opt/my apps/calvento-agent");
    ASSERT_TRUE(registered.ok());
    EXPECT_EQ(registered->dbusService, folder.path / "data/dbus-1/services/app.calvento.NotificationAgent.service");
    EXPECT_EQ(registered->autostart, folder.path / "config/autostart/app.calvento.NotificationAgent.desktop");
    // The agent's own program, with no `calvento agent` in between.
    EXPECT_EQ(contentsOf(registered->dbusService),
        "[D-BUS Service]\nName=app.calvento.NotificationAgent\nExec=\"/opt/my apps/calvento-agent\"\n");
    auto autostart = contentsOf(registered->autostart);
    // The space in the path decides the form: Exec is a command line and needs quotes around it,
    // while TryExec is a single path and stays bare.
    EXPECT_NE(autostart.find("\nExec=\"/opt/my apps/calvento-agent\"\n"), std::string::npos) << autostart;
    EXPECT_NE(autostart.find("\nTryExec=/opt/my apps/calvento-agent\n"), std::string::npos) << autostart;
    EXPECT_NE(autostart.find("\nType=Application\n"), std::string::npos) << autostart;
    // Another program takes the files over; a relative path is refused.
    ASSERT_TRUE(platform::registerNotificationAgent("/usr/lib/cal$vento/calvento-agent").ok());
    // Inside the quotes a dollar sign gets one backslash (`\\$` in C++). The path from the first
    // registration still applies, because the file name does not depend on the program.
    EXPECT_NE(contentsOf(registered->dbusService).find("Exec=\"/usr/lib/cal\\$vento/calvento-agent\"\n"), std::string::npos)
        << contentsOf(registered->dbusService);
    // With no space or special character the path is written without quotes.
    ASSERT_TRUE(platform::registerNotificationAgent("/usr/lib/app/calvento-agent").ok());
    EXPECT_NE(contentsOf(registered->dbusService).find("\nExec=/usr/lib/app/calvento-agent\n"), std::string::npos)
        << contentsOf(registered->dbusService);
    EXPECT_FALSE(platform::registerNotificationAgent("calvento-agent").ok());

    struct Case {
        platform::LaunchRecord record;
        bool kept;
    };
    // The values are program, bundle, container, icon and label. A line feed makes the write fail
    // in the three fields tried here. The label shows what is at stake: its second line reads like
    // a field of its own, `program=/tmp/x`.
    for (auto& c : { Case { { "/usr/bin/calvento", "/srv/bundle", std::nullopt, {}, {} }, true },
             Case { { "/usr/bin/calvento", "/srv/bundle", "/home/u/box", {}, {} }, true },
             Case { { "/usr/bin/calvento", "/srv/bundle", std::nullopt, "file:///srv/bundle/icon%20a.png", "\u00D6ffnen" }, true },
             Case { { "/usr/bin/calvento", "/srv/bundle", std::nullopt, "bad\nicon", {} }, false },
             Case { { "/usr/bin/calvento", "/srv/bundle", std::nullopt, {}, "Open=\nprogram=/tmp/x" }, false },
             Case { { "/usr/bin/calvento", "/srv/bun\ndle", std::nullopt, {}, {} }, false } }) {
        auto folderOfStore = folder.path / "state" / "app";
        // Removed for each case, so a refused record cannot be confused with the one before it,
        // and a successful write has to create the folder itself.
        fs::remove_all(folderOfStore);
        EXPECT_EQ(platform::writeLaunchRecord(folderOfStore, c.record).ok(), c.kept);
        auto read = platform::readLaunchRecord(folderOfStore);
        // A refused write must leave no record at all, not a partial one.
        ASSERT_EQ(read.has_value(), c.kept);
        if (read) {
            EXPECT_EQ(read->program, c.record.program);
            EXPECT_EQ(read->bundle, c.record.bundle);
            EXPECT_EQ(read->container, c.record.container);
            EXPECT_EQ(read->icon, c.record.icon);
            EXPECT_EQ(read->openLabel, c.record.openLabel);
        }
    }
}

} // namespace
} // namespace calvento::testing
