#pragma once

// A serial queue backed by one thread of its own, started on first use and
// joined on destruction after the work already posted has run (tasks posted
// for a later date that is not yet reached are dropped). The thread waits
// for a dated task until the system clock reads its date.

#include "platform/TaskQueue.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace calvento::platform {

class ThreadQueue final : public TaskQueue {
public:
    explicit ThreadQueue(std::string label);
    ~ThreadQueue() override;

    void post(Task task) override;
    void postAt(Date when, Task task) override;
    bool isCurrent() const override;
    // Lets the thread finish what was posted, waiting at most `limit`. When
    // it does not finish in time the thread is left running, detached, and
    // false comes back: the queue must then outlive it (the caller keeps it
    // until the process exits).
    bool stopWithin(std::chrono::milliseconds limit);
    const std::string& label() const { return m_state->label; }

private:
    // What the thread works on. The thread holds it too, so that a queue
    // destroyed by its own last task (the thread is then detached) leaves
    // the thread something to finish its turn with.
    struct State {
        std::string label;
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Task> tasks;
        std::multimap<Date, Task> timed; // by date; equal dates in posting order
        bool stopping { false };
        bool finished { false };
    };
    static void run(const std::shared_ptr<State>& state);
    // Mutex held: starts the thread when it is not running yet.
    void startLocked();

    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

class ThreadQueueFactory final : public QueueFactory {
public:
    std::shared_ptr<TaskQueue> makeSerialQueue(std::string label) override;
};

} // namespace calvento::platform
