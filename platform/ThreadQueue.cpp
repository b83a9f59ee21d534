/*
 * Posted work goes into shared state guarded by one mutex, and a single thread, started by the
 * first task, drains it. Dated tasks wait in a map until due, then move to the back of the same
 * FIFO, so both kinds run through one loop. Stopping sets a flag that the loop obeys only once the
 * FIFO is empty.
 */
#include "platform/ThreadQueue.h"

#include <pthread.h>

namespace calvento::platform {

ThreadQueue::ThreadQueue(std::string label) : m_state(std::make_shared<State>())
{
    m_state->label = std::move(label);
}

ThreadQueue::~ThreadQueue()
{
    {
        // Setting the flag under the mutex keeps it from falling between the thread's check and
        // its wait, where the wakeup would be lost.
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->wake.notify_all();
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach(); // destroyed by its own last task
        else
            m_thread.join();
    }
}

bool ThreadQueue::stopWithin(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_state->mutex);
    m_state->stopping = true;
    m_state->wake.notify_all();
    if (!m_thread.joinable() || m_thread.get_id() == std::this_thread::get_id())
        return true;
    if (!m_state->wake.wait_for(lock, limit, [&] { return m_state->finished; })) {
        m_thread.detach();
        return false;
    }
    // Tasks dropped by the thread are destroyed after it marks itself finished, and their
    // destructors may need this mutex, so it is released before the join.
    lock.unlock();
    m_thread.join();
    return true;
}

void ThreadQueue::startLocked()
{
    // The thread captures the state, not `this`, which may be destroyed while the thread still
    // runs.
    if (!m_thread.joinable())
        m_thread = std::thread([state = m_state] { run(state); });
}

void ThreadQueue::post(Task task)
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->tasks.push_back(std::move(task));
        startLocked();
    }
    m_state->wake.notify_one();
}

void ThreadQueue::postAt(Date when, Task task)
{
    if (when <= Date { Date::Clock::now() })
        return post(std::move(task));
    {
        std::lock_guard lock(m_state->mutex);
        m_state->timed.emplace(when, std::move(task));
        startLocked();
    }
    m_state->wake.notify_one();
}

bool ThreadQueue::isCurrent() const
{
    std::lock_guard lock(m_state->mutex);
    return m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id();
}

void ThreadQueue::run(const std::shared_ptr<State>& state)
{
    // Thread names are limited to 15 characters.
    pthread_setname_np(pthread_self(), state->label.substr(0, 15).c_str());
    std::unique_lock lock(state->mutex);
    // Dated tasks that are due join the others, in date order.
    auto takeDue = [&] {
        auto now = Date { Date::Clock::now() };
        while (!state->timed.empty() && state->timed.begin()->first <= now) {
            state->tasks.push_back(std::move(state->timed.begin()->second));
            state->timed.erase(state->timed.begin());
        }
    };
    for (;;) {
        // Checked on every turn: with A and B queued, a dated task that falls due while A runs
        // goes behind B.
        takeDue();
        while (!state->stopping && state->tasks.empty()) {
            // An absolute wait on the system clock: a date is kept across
            // a clock that is set or a machine that sleeps.
            if (state->timed.empty())
                state->wake.wait(lock);
            else
                state->wake.wait_until(lock, state->timed.begin()->first.time);
            takeDue();
        }
        if (state->tasks.empty()) {
            // Stopping, and everything posted has run; what is not due yet is dropped.
            auto dropped = std::move(state->timed);
            state->finished = true;
            state->wake.notify_all();
            lock.unlock();
            return;
        }
        Task task = std::move(state->tasks.front());
        state->tasks.pop_front();
        lock.unlock();
        task();
        // Captures are destroyed while the mutex is free, since their destructors may post here or
        // release the last reference to the queue, and both lock it.
        task = nullptr;
        lock.lock();
    }
}

std::shared_ptr<TaskQueue> ThreadQueueFactory::makeSerialQueue(std::string label)
{
    return std::make_shared<ThreadQueue>(std::move(label));
}

} // namespace calvento::platform
