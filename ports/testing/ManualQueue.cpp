/*
 * Holds posted work until a thread pumps it, so a test decides when tasks run. Posting stores the
 * task under the queue's mutex, then raises the pump's generation, which wakes runUntil(). Dated
 * tasks wait in a map and join the run list when their queue is next examined.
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

void ManualQueue::postAt(Date when, platform::Task task)
{
    // Without a clock now() is the largest date, so every task takes this branch.
    if (when <= m_pump->now())
        return post(std::move(task));
    {
        std::lock_guard lock(m_mutex);
        m_timed.emplace(when, std::move(task));
    }
    m_pump->notify();
}

// Tasks with equal dates keep their posting order. With the clock at 4 and tasks dated 3 and 5,
// only the first moves.
void ManualQueue::takeDueLocked() const
{
    if (m_timed.empty())
        return;
    auto now = m_pump->now();
    while (!m_timed.empty() && m_timed.begin()->first <= now) {
        m_tasks.push_back(std::move(m_timed.begin()->second));
        m_timed.erase(m_timed.begin());
    }
}

std::optional<Date> ManualQueue::nextDate() const
{
    std::lock_guard lock(m_mutex);
    takeDueLocked();
    if (m_timed.empty())
        return std::nullopt;
    return m_timed.begin()->first;
}

bool ManualQueue::isCurrent() const
{
    std::lock_guard lock(m_mutex);
    return m_runner == std::this_thread::get_id();
}

size_t ManualQueue::pending() const
{
    std::lock_guard lock(m_mutex);
    takeDueLocked();
    return m_tasks.size();
}

bool ManualQueue::runOne()
{
    platform::Task task;
    std::thread::id previous;
    {
        std::lock_guard lock(m_mutex);
        takeDueLocked();
        if (m_tasks.empty())
            return false;
        task = std::move(m_tasks.front());
        m_tasks.pop_front();
        // A task may pump its own queue again; restoring the outer value keeps isCurrent() true
        // for the rest of that task.
        previous = m_runner;
        m_runner = std::this_thread::get_id();
    }
    task();
    // Destroys the captures with the mutex free, so their destructors can post to this queue.
    task = nullptr;
    std::lock_guard lock(m_mutex);
    m_runner = previous;
    return true;
}

std::shared_ptr<ManualQueue> Pump::makeQueue(std::string label)
{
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

void Pump::setClock(std::shared_ptr<const platform::Clock> clock) { m_clock = std::move(clock); }

Date Pump::now() const { return m_clock ? m_clock->now() : Date { Date::Clock::time_point::max() }; }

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
        // Strong copies let tasks call makeQueue() during the loop; a queue made meanwhile joins
        // the next round.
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
            while (q->runOne()) {
                any = true;
                ++ran;
            }
        }
        // A later queue's task may post to an earlier queue, so only a whole round without work
        // ends the loop.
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
            // Read before pumping, so that a post arriving after the queues were drained differs
            // from seen and ends the wait at once.
            seen = m_generation;
        }
        runUntilIdle();
        if (done())
            return true;
        std::unique_lock lock(m_mutex);
        if (!m_wake.wait_until(lock, deadline, [&] { return m_generation != seen; }))
            return done();
    }
}

} // namespace calvento::testing
