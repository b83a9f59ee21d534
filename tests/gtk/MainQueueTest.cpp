// The main queue's dated tasks on a GLib main loop: an absolute timer of
// the real-time clock, never early, in date order, behind earlier posts.

#include "ports/gtk/MainQueue.h"

#include <gtest/gtest.h>

namespace calvento::gtk {
namespace {

using namespace std::chrono_literals;

Date plus(Date d, std::chrono::milliseconds by) { return Date { d.time + by }; }

TEST(MainQueueTest, DatedTasksRunOnTheLoopAtTheirDateInOrder)
{
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::vector<std::pair<int, Date>> ran;
    auto start = Date { Date::Clock::now() };
    {
        MainQueue queue(context);
        auto note = [&](int n) { return [&ran, n] { ran.emplace_back(n, Date { Date::Clock::now() }); }; };
        queue.postAt(plus(start, 60ms), note(4));
        queue.postAt(plus(start, 30ms), note(2));
        queue.postAt(plus(start, 30ms), note(3));
        queue.postAt(plus(start, -1s), note(1)); // already due: at once
        queue.postAt(plus(start, 60ms), [&] {
            note(5)();
            g_main_loop_quit(loop);
        });
        queue.postAt(plus(start, 24h), note(6)); // dropped with the queue
        g_main_loop_run(loop);
    }
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);

    std::vector<int> order;
    for (auto& [n, when] : ran)
        order.push_back(n);
    EXPECT_EQ(order, (std::vector<int> { 1, 2, 3, 4, 5 }));
    ASSERT_EQ(ran.size(), 5u);
    EXPECT_GE(ran[1].second, plus(start, 30ms)) << "not early";
    EXPECT_GE(ran[3].second, plus(start, 60ms)) << "not early";
}

} // namespace
} // namespace calvento::gtk
