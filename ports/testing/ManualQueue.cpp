/*
 * Runs posted tasks on whichever thread pumps them. post() stores the task in its queue and then
 * bumps the Pump's generation, which is what wakes a runUntil() waiting on another thread. Queues
 * own the Pump while the Pump holds them weakly, so neither keeps the other alive in a cycle.
 */
#include "ports/testing/ManualQueue.h"

namespace calvento::testing {

void ManualQueue::post(platform::Task task)
{
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_pump->notify();
}

bool ManualQueue::isCurrent() const
{
    std::lock_guard lock(m_mutex);
    return m_runner == std::this_thread::get_id();
}

size_t ManualQueue::pending() const
{
    std::lock_guard lock(m_mutex);
    return m_tasks.size();
}

bool ManualQueue::runOne()
{
    platform::Task task;
    std::thread::id previous;
    {
        std::lock_guard lock(m_mutex);
        if (m_tasks.empty())
            return false;
        task = std::move(m_tasks.front());
        m_tasks.pop_front();
        // Remembered because a task may pump its own queue; the inner run then restores the outer
        // runner.
        previous = m_runner;
        m_runner = std::this_thread::get_id();
    }
    // Run without the lock, so the task can post to this same queue.
    task();
    // Destroys the captures while m_runner is still set and the lock is free, so their destructors
    // may post or ask isCurrent().
    task = nullptr;
    std::lock_guard lock(m_mutex);
    m_runner = previous;
    return true;
}

std::shared_ptr<ManualQueue> Pump::makeQueue(std::string label)
{
    // shared_from_this() needs the Pump itself to be owned by a shared_ptr.
    auto q = std::make_shared<ManualQueue>(std::move(label), shared_from_this());
    std::lock_guard lock(m_mutex);
    m_queues.push_back(q);
    return q;
}

std::shared_ptr<ManualQueue> Pump::queueNamed(std::string_view label)
{
    std::lock_guard lock(m_mutex);
    for (auto& weak : m_queues)
        if (auto q = weak.lock(); q && q->label() == label)
            return q;
    return nullptr;
}

void Pump::notify()
{
    {
        std::lock_guard lock(m_mutex);
        ++m_generation;
    }
    m_wake.notify_all();
}

size_t Pump::runUntilIdle()
{
    size_t ran = 0;
    for (;;) {
        std::vector<std::shared_ptr<ManualQueue>> queues;
        {
            std::lock_guard lock(m_mutex);
            for (auto it = m_queues.begin(); it != m_queues.end();) {
                if (auto q = it->lock()) {
                    queues.push_back(std::move(q));
                    ++it;
                } else {
                    it = m_queues.erase(it);
                }
            }
        }
        bool any = false;
        for (auto& q : queues) {
            // Empties one queue before moving to the next. Tasks posted to an earlier queue wait
            // for the next round, and only a round that runs nothing ends the loop.
            while (q->runOne()) {
                any = true;
                ++ran;
            }
        }
        if (!any)
            return ran;
    }
}

bool Pump::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        uint64_t seen;
        {
            std::lock_guard lock(m_mutex);
            // Read before draining, so a post that lands during the drain makes the wait below
            // return at once.
            seen = m_generation;
        }
        runUntilIdle();
        if (done())
            return true;
        std::unique_lock lock(m_mutex);
        // On timeout the predicate gets one last check.
        if (!m_wake.wait_until(lock, deadline, [&] { return m_generation != seen; }))
            return done();
    }
}

} // namespace calvento::testing
