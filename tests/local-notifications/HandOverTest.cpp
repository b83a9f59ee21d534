// Hand-over of firing between a running application and the notification
// agent: one owner at a time (the store's owner lock), every firing one
// transaction from pending to delivered, and what fired but was not yet
// shown shown by the next owner.

#include "NotificationTestSupport.h"

#include "platform/ThreadQueue.h"
#include "platform/notifications/NotificationStoreOwner.h"
#include "platform/notifications/SqliteUserNotificationStore.h"

#include <csignal>
#include <future>
#include <latch>
#include <random>
#include <sys/wait.h>
#include <thread>

namespace calvento::testing {
namespace {

using platform::NotificationStoreOwner;
using platform::SqliteUserNotificationStore;

TEST(NotificationStoreOwner, OneHolderAtATimeAndACrashedHolderLetsGo)
{
    TempFolder folder;
    auto file = folder.path / "app" / "notifications.sqlite";
    auto first = NotificationStoreOwner::tryAcquire(file);
    ASSERT_TRUE(first.ok() && *first);
    auto second = NotificationStoreOwner::tryAcquire(file);
    ASSERT_TRUE(second.ok());
    EXPECT_FALSE(*second) << "a second holder while the first holds it";
    EXPECT_TRUE(NotificationStoreOwner::isOwned(file));
    first->reset();
    EXPECT_FALSE(NotificationStoreOwner::isOwned(file));

    // A holder killed without letting go: the kernel drops its lock.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto held = NotificationStoreOwner::tryAcquire(file);
        char c = held.ok() && *held ? '1' : '0';
        (void)!write(ready[1], &c, 1);
        pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, '1');
    EXPECT_TRUE(NotificationStoreOwner::isOwned(file));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_FALSE(NotificationStoreOwner::isOwned(file));
}

TEST(NotificationHandOver, AnOccurrenceFiredButNotYetShownIsShownByTheNextOwner)
{
    TempFolder folder;
    auto file = folder.path / "notifications.sqlite";
    BridgeHarness harness;
    auto presenter = std::make_shared<RecordingNotificationPresenter>();
    auto open = [&] {
        platform::LocalUserNotificationCenter::Dependencies deps;
        deps.store = SqliteUserNotificationStore::open(file).value();
        deps.clock = harness.clock;
        deps.queues = &harness.queues;
        deps.mainQueue = harness.mainQueue;
        deps.presenter = presenter;
        deps.mode = platform::SchedulerMode::Driven;
        return platform::LocalUserNotificationCenter::create(std::move(deps));
    };
    auto center = open();
    platform::NotificationRequest request;
    request.identifier = "7";
    request.content.title = "Tea";
    request.trigger = platform::TimeIntervalTrigger { 5, false };
    center->add(request);
    harness.runUntilIdle();
    // Fires (stored as delivered), but the owner goes away before its
    // main-queue turn shows it.
    harness.clock->advance(5s);
    center->fireDue();
    center.reset();
    harness.runUntilIdle();
    EXPECT_TRUE(presenter->shown.empty());

    center = open();
    harness.runUntilIdle();
    ASSERT_EQ(presenter->shown.size(), 1u);
    EXPECT_EQ(presenter->shown[0].notification.request.identifier, "7");
    EXPECT_EQ(presenter->shown[0].notification.date, Date { harness.clock->now() }) << "dated by its fire moment";

    // Shown now, and confirmed: a further owner does not show it again.
    center.reset();
    harness.runUntilIdle();
    center = open();
    harness.runUntilIdle();
    EXPECT_EQ(presenter->shown.size(), 1u);
    std::vector<platform::DeliveredNotification> delivered;
    center->getDeliveredNotifications([&](auto list) { delivered = std::move(list); });
    harness.runUntilIdle();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].request.identifier, "7");
}

// Counts, across both sides, how often each notification reached the user.
class CountingPresenter final : public platform::NotificationPresenter {
public:
    void show(const platform::DeliveredNotification& n, uint32_t) override
    {
        std::lock_guard lock(m_mutex);
        ++m_shown[n.request.identifier];
    }
    void withdraw(const std::vector<std::string>&) override { }
    void withdrawAll() override { }
    void badgeChanged(int64_t) override { }
    int times(const std::string& identifier)
    {
        std::lock_guard lock(m_mutex);
        return m_shown[identifier];
    }

private:
    std::mutex m_mutex;
    std::map<std::string, int> m_shown;
};

// One side (the application, or the agent): a center over its own
// connection to the store, owning it while it lives.
struct Sides {
    explicit Sides(std::filesystem::path f) : file(std::move(f)) { }
    std::filesystem::path file;
    std::shared_ptr<VirtualClock> clock { std::make_shared<VirtualClock>() };
    platform::ThreadQueueFactory queues;
    std::shared_ptr<platform::ThreadQueue> mainQueue { std::make_shared<platform::ThreadQueue>("main") };
    std::shared_ptr<CountingPresenter> presenter { std::make_shared<CountingPresenter>() };

    std::shared_ptr<platform::LocalUserNotificationCenter> open(std::unique_ptr<NotificationStoreOwner> owner)
    {
        platform::LocalUserNotificationCenter::Dependencies deps;
        deps.store = SqliteUserNotificationStore::open(file).value();
        deps.clock = clock;
        deps.queues = &queues;
        deps.mainQueue = mainQueue;
        deps.presenter = presenter;
        deps.mode = platform::SchedulerMode::Driven;
        deps.owner = std::move(owner);
        return platform::LocalUserNotificationCenter::create(std::move(deps));
    }

    // Everything posted to the main queue so far, and what that posted, has run.
    void settle()
    {
        for (int round = 0; round < 3; ++round) {
            std::promise<void> done;
            mainQueue->post([&] { done.set_value(); });
            done.get_future().wait();
        }
    }
};

void spin(std::mt19937& random)
{
    for (auto n = std::uniform_int_distribution<int>(0, 3)(random); n > 0; --n)
        std::this_thread::yield();
}

TEST(NotificationHandOver, QuittingAndStartingWhileANotificationComesDueDeliversItExactlyOnce)
{
    TempFolder folder;
    Sides sides(folder.path / "app" / "notifications.sqlite");
    auto app = sides.open(NotificationStoreOwner::acquire(sides.file).value());
    // Kept open so that the sides' connections come and go without a
    // checkpoint each time (as with an agent that stays up).
    auto keepOpen = SqliteUserNotificationStore::open(sides.file).value();
    std::mt19937 random(20261221);
    int agentFired = 0;
    constexpr int kRounds = 1000;
    for (int i = 0; i < kRounds; ++i) {
        auto identifier = std::to_string(i);
        platform::NotificationRequest request;
        request.identifier = identifier;
        request.content.title = "Round " + identifier;
        request.trigger = platform::TimeIntervalTrigger { 1, false };
        std::promise<void> added;
        app->add(request, [&](auto) { added.set_value(); });
        added.get_future().wait();

        std::latch go(3);
        uint32_t seeds[3] = { uint32_t(random()), uint32_t(random()), uint32_t(random()) };
        // The application quits and starts again; it waits for the agent to
        // let go when the agent holds the store.
        std::thread quitter([&] {
            std::mt19937 r(seeds[0]);
            go.arrive_and_wait();
            spin(r);
            app.reset();
            spin(r);
            app = sides.open(NotificationStoreOwner::acquire(sides.file).value());
        });
        // The agent fires for the application whenever it can take the store.
        std::thread agent([&] {
            std::mt19937 r(seeds[1]);
            go.arrive_and_wait();
            for (int attempt = 0; attempt < 3; ++attempt) {
                spin(r);
                auto owner = NotificationStoreOwner::tryAcquire(sides.file).value();
                if (!owner)
                    continue;
                auto center = sides.open(std::move(owner));
                bool fired = !center->nextFireDate();
                spin(r);
                center.reset(); // possibly before its main-queue turn has shown it
                agentFired += fired;
                break;
            }
        });
        // The notification comes due meanwhile.
        std::thread due([&] {
            std::mt19937 r(seeds[2]);
            go.arrive_and_wait();
            spin(r);
            sides.clock->advance(1s);
        });
        quitter.join();
        agent.join();
        due.join();
        app->fireDue();
        sides.settle();
        ASSERT_EQ(sides.presenter->times(identifier), 1) << "round " << i;
    }
    app.reset();
    sides.settle();
    // Both sides took part, and the store agrees: all delivered, all shown.
    EXPECT_GT(agentFired, 0);
    auto snapshot = SqliteUserNotificationStore::open(sides.file).value()->load().value();
    EXPECT_TRUE(snapshot.pending.empty());
    ASSERT_EQ(snapshot.delivered.size(), size_t(kRounds));
    for (auto& d : snapshot.delivered)
        EXPECT_TRUE(d.presented) << d.notification.request.identifier;
}

} // namespace
} // namespace calvento::testing
