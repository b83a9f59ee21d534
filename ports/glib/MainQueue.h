#pragma once

// The main queue on the GLib main loop (GTK's too): tasks posted from any thread run on
// the main thread, in FIFO order, always after the post returns (never
// inline), at default priority so that answers to the web layer are not held
// behind redraws. Construct it on the main thread. A dated task waits on a
// timer of the real-time clock with an absolute expiry (a timerfd in the
// main loop), so it runs at its date whatever the clock did meanwhile, to
// the millisecond rather than GLib's rounded timeouts.

#include "platform/TaskQueue.h"

#include <glib.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace calvento::glib {

class MainQueue final : public platform::TaskQueue {
public:
    explicit MainQueue(GMainContext* context = nullptr);
    ~MainQueue() override;

    void post(platform::Task task) override;
    void postAt(Date when, platform::Task task) override;
    bool isCurrent() const override;

private:
    // Kept alive by the pending idle sources, which may outlive the queue.
    // The sources carry a plain pointer and the keep-alive is taken and
    // dropped under the mutex: what GLib hands from thread to thread is
    // ordered by GLib's own locks, which ThreadSanitizer does not see.
    struct State {
        std::mutex mutex;
        std::deque<platform::Task> tasks;
        bool scheduled { false };
        bool closed { false };
        size_t sources { 0 };
        std::shared_ptr<State> keepAlive; // while sources > 0
    };
    static gboolean drain(gpointer data);
    static void release(gpointer data);
    // The timer fired (or the clock was set): posts what is due, re-arms.
    static gboolean timerFired(gint fd, GIOCondition condition, gpointer data);
    // Timer mutex held: arms the timer for the earliest dated task.
    void armLocked();

    std::shared_ptr<State> m_state;
    GMainContext* m_context;
    // Dated tasks, touched from any thread; the timer's source lives on the
    // main loop and goes with the queue.
    std::mutex m_timerMutex;
    std::multimap<Date, platform::Task> m_timed;
    int m_timerFd { -1 };
    GSource* m_timerSource { nullptr };
    std::thread::id m_mainThread;
};

} // namespace calvento::glib
