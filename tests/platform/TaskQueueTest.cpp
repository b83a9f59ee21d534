// Dated tasks: on the testing port's virtual clock, and on a real thread.

#include "platform/ThreadQueue.h"
#include "ports/testing/ManualQueue.h"
#include "ports/testing/VirtualClock.h"

#include <gtest/gtest.h>

#include <future>

namespace calvento {
namespace {

using namespace std::chrono_literals;

Date plus(Date d, std::chrono::milliseconds by) { return Date { d.time + by }; }

TEST(TaskQueueTest, DatedTasksRunWhenTheVirtualClockReachesThemInDateOrder)
{
    auto clock = std::make_shared<testing::VirtualClock>();
    auto pump = std::make_shared<testing::Pump>();
    pump->setClock(clock);
    auto queue = pump->makeQueue("q");
    auto start = clock->now();
    std::vector<std::string> ran;
    // Each task keeps its own copy of the name, since it runs after the call that made it has
    // returned; ran is shared by reference.
    auto note = [&](std::string name) { return [&ran, name] { ran.push_back(name); }; };
    // The latest date is posted first, so posting order alone could not give the expected result.
    queue->postAt(plus(start, 2min), note("2 min"));
    queue->postAt(plus(start, 1min), note("1 min, first"));
    queue->postAt(plus(start, 1min), note("1 min, second"));
    queue->post(note("posted"));
    queue->postAt(plus(start, -1s), note("already due"));

    // Each step: how far the clock moves, and every task run by then.
    struct Step {
        // Advances add up while ran is never cleared: the steps stand at 0, 59999, 60000 and
        // 360000 ms from the start. The one-minute tasks must therefore be absent at the second
        // step and present at the third, one millisecond later.
        std::chrono::milliseconds advance;
        std::vector<std::string> ran;
    };
    Step steps[] = {
        { 0ms, { "posted", "already due" } },
        { 59'999ms, { "posted", "already due" } },
        { 1ms, { "posted", "already due", "1 min, first", "1 min, second" } },
        { 5min, { "posted", "already due", "1 min, first", "1 min, second", "2 min" } },
    };
    for (auto& step : steps) {
        clock->advance(step.advance);
        pump->runUntilIdle();
        EXPECT_EQ(ran, step.ran) << "after " << (clock->now().time - start.time) / 1ms << " ms";
    }
    EXPECT_FALSE(queue->nextDate());
}

TEST(TaskQueueTest, ADatedTaskIsPostedAtItsDateBehindWhatWasPostedBefore)
{
    auto clock = std::make_shared<testing::VirtualClock>();
    auto pump = std::make_shared<testing::Pump>();
    pump->setClock(clock);
    auto queue = pump->makeQueue("q");
    std::vector<int> ran;
    queue->postAt(plus(clock->now(), 10s), [&] { ran.push_back(2); });
    EXPECT_EQ(queue->nextDate(), plus(clock->now(), 10s));
    // A task waiting for its date is reported by nextDate and is not counted as pending.
    EXPECT_EQ(queue->pending(), 0u);
    // Moving the clock does not itself queue the due task; that happens when the pump runs, by
    // which time task 1 is already in line.
    clock->advance(10s);
    queue->post([&] { ran.push_back(1); });
    pump->runUntilIdle();
    // Due before the post, noticed after it: the queue does not reorder
    // what it had already been given.
    EXPECT_EQ(ran, (std::vector<int> { 1, 2 }));
}

TEST(TaskQueueTest, AThreadQueueRunsDatedTasksNotBeforeTheirDateAndInOrder)
{
    platform::ThreadQueue queue("dated");
    auto start = Date { Date::Clock::now() };
    // Filled on the queue's thread and read here without a lock. That works because the reads come
    // after the wait on done, which the last task fulfils.
    std::vector<std::pair<int, Date>> ran;
    std::promise<void> done;
    auto note = [&](int n) { return [&ran, n] { ran.emplace_back(n, Date { Date::Clock::now() }); }; };
    queue.postAt(plus(start, 40ms), note(3));
    queue.postAt(plus(start, 20ms), note(2));
    queue.post(note(1));
    // Shares its 40 ms date with task 3, so posting order decides between them. The promise is set
    // after the note, so all four entries exist once the wait returns.
    queue.postAt(plus(start, 40ms), [&] {
        note(4)();
        done.set_value();
    });
    done.get_future().wait();
    ASSERT_EQ(ran.size(), 4u);
    std::vector<int> order;
    for (auto& [n, when] : ran)
        order.push_back(n);
    EXPECT_EQ(order, (std::vector<int> { 1, 2, 3, 4 }));
    // Just the lower bounds are checked, as a busy machine may run a task late by any amount.
    EXPECT_GE(ran[1].second, plus(start, 20ms)) << "not early";
    EXPECT_GE(ran[2].second, plus(start, 40ms)) << "not early";
}

TEST(TaskQueueTest, AThreadQueueDropsWhatIsNotDueWhenItGoes)
{
    // The task takes over the sole strong reference, so watch expires exactly when the task object
    // is destroyed.
    auto dropped = std::make_shared<int>(0);
    std::weak_ptr<int> watch = dropped;
    bool ran = false;
    {
        platform::ThreadQueue queue("dated");
        queue.postAt(plus(Date { Date::Clock::now() }, 24h), [&ran, dropped = std::move(dropped)] { ran = true; });
        // Waiting for a plain task shows that the thread is running and has got past the dated
        // post before the queue is destroyed.
        std::promise<void> posted;
        queue.post([&] { posted.set_value(); });
        posted.get_future().wait();
    } // would wait a day if the dated task were kept
    EXPECT_FALSE(ran);
    EXPECT_TRUE(watch.expired()) << "the task is let go with the queue";
}

} // namespace
} // namespace calvento
