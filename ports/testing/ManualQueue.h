#pragma once

// Queues that run only when a test pumps them, all sharing one Pump so that
// runUntilIdle() drains the main queue and every service and platform queue
// until nothing is left. Posting is safe from any thread, so real threads
// (a download, a scheduler) can feed a test that waits with runUntil().
// Dated tasks wait for the pump's clock (the harness's virtual clock) to
// reach their date: advance the clock, then pump.

#include "platform/Clock.h"
#include "platform/TaskQueue.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace calvento::testing {

class Pump;

class ManualQueue final : public platform::TaskQueue {
public:
    ManualQueue(std::string label, std::shared_ptr<Pump> pump) : m_label(std::move(label)), m_pump(std::move(pump)) { }

    void post(platform::Task task) override;
    void postAt(Date when, platform::Task task) override;
    bool isCurrent() const override;
    const std::string& label() const { return m_label; }

    // Runs one task that is due; false when there was none.
    bool runOne();
    // Tasks that would run now (dated ones once due).
    size_t pending() const;
    // The date of the earliest dated task not yet due, if any.
    std::optional<Date> nextDate() const;

private:
    std::string m_label;
    std::shared_ptr<Pump> m_pump;
    mutable std::mutex m_mutex;
    // Mutex held: moves the dated tasks that are due behind the others.
    void takeDueLocked() const;

    mutable std::deque<platform::Task> m_tasks;
    mutable std::multimap<Date, platform::Task> m_timed;
    // The thread that is running one of this queue's tasks, if any.
    std::thread::id m_runner {};
};

class Pump : public std::enable_shared_from_this<Pump> {
public:
    std::shared_ptr<ManualQueue> makeQueue(std::string label);

    // Runs tasks from every queue (main queue first each round) until all are empty.
    // Returns the number of tasks run.
    size_t runUntilIdle();
    // Pumps, then waits for work from other threads, until the predicate holds
    // or the (real-time) timeout passes. Returns the predicate's last value.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    void notify();
    // The live queue made with this label, if any.
    std::shared_ptr<ManualQueue> queueNamed(std::string_view label);

    // What dated tasks wait for; without a clock they are due at once.
    void setClock(std::shared_ptr<const platform::Clock> clock);
    Date now() const;

private:
    std::shared_ptr<const platform::Clock> m_clock; // set before any queue is used
    std::mutex m_mutex;
    std::condition_variable m_wake;
    uint64_t m_generation { 0 };
    std::vector<std::weak_ptr<ManualQueue>> m_queues;
};

class ManualQueueFactory final : public platform::QueueFactory {
public:
    explicit ManualQueueFactory(std::shared_ptr<Pump> pump) : m_pump(std::move(pump)) { }
    std::shared_ptr<platform::TaskQueue> makeSerialQueue(std::string label) override { return m_pump->makeQueue(std::move(label)); }

private:
    std::shared_ptr<Pump> m_pump;
};

} // namespace calvento::testing
