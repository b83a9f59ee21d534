#pragma once

// A serial queue backed by one thread of its own, started on first use and
// joined on destruction after the work already posted has run.

#include "platform/TaskQueue.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace calvento::platform {

class ThreadQueue final : public TaskQueue {
public:
    explicit ThreadQueue(std::string label);
    ~ThreadQueue() override;

    void post(Task task) override;
    bool isCurrent() const override;
    // Lets the thread finish what was posted, waiting at most `limit`. When
    // it does not finish in time the thread is left running, detached, and
    // false comes back: the queue must then outlive it (the caller keeps it
    // until the process exits).
    bool stopWithin(std::chrono::milliseconds limit);
    const std::string& label() const { return m_label; }

private:
    void run();

    std::string m_label;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Task> m_tasks;
    bool m_stopping { false };
    bool m_finished { false };
    std::thread m_thread;
};

class ThreadQueueFactory final : public QueueFactory {
public:
    std::shared_ptr<TaskQueue> makeSerialQueue(std::string label) override;
};

} // namespace calvento::platform
