#pragma once

// The main queue on the GTK main loop: tasks posted from any thread run on
// the main thread, in FIFO order, always after the post returns (never
// inline), at default priority so that answers to the web layer are not held
// behind redraws. Construct it on the main thread.

#include "platform/TaskQueue.h"

#include <glib.h>

#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace calvento::gtk {

class MainQueue final : public platform::TaskQueue {
public:
    explicit MainQueue(GMainContext* context = nullptr);
    ~MainQueue() override;

    void post(platform::Task task) override;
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

    std::shared_ptr<State> m_state;
    GMainContext* m_context;
    std::thread::id m_mainThread;
};

} // namespace calvento::gtk
