/*
 * Runs posted tasks in order on one thread, which the first post starts. The queue and its thread
 * share a State, guarded by its mutex, and the thread holds its own reference, so it can outlive
 * the queue object. Stopping sets a flag that the loop obeys only once the tasks are used up.
 */
#include "platform/ThreadQueue.h"

#include <pthread.h>

namespace calvento::platform {

ThreadQueue::ThreadQueue(std::string label) : m_state(std::make_shared<State>())
{
    m_state->label = std::move(label);
}

// Blocks until the tasks already posted have run, unless called on the queue's own thread, which
// cannot join itself.
ThreadQueue::~ThreadQueue()
{
    {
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
    // Waiting releases the mutex, which the worker needs to go on. On timeout the detached thread
    // keeps running the remaining tasks.
    if (!m_state->wake.wait_for(lock, limit, [&] { return m_state->finished; })) {
        m_thread.detach();
        return false;
    }
    lock.unlock();
    m_thread.join();
    return true;
}

void ThreadQueue::post(Task task)
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->tasks.push_back(std::move(task));
        // Checked under the lock, so two simultaneous first posts start one thread.
        if (!m_thread.joinable())
            m_thread = std::thread([state = m_state] { run(state); });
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
    for (;;) {
        state->wake.wait(lock, [&] { return state->stopping || !state->tasks.empty(); });
        if (state->tasks.empty()) {
            // Stopping, and everything posted has run.
            state->finished = true;
            state->wake.notify_all();
            return;
        }
        Task task = std::move(state->tasks.front());
        state->tasks.pop_front();
        // Runs the task unlocked, so it may call post() or isCurrent() on this queue without
        // deadlock.
        lock.unlock();
        task();
        // Destroys the captures before locking again, as their destructors may use the queue too.
        task = nullptr;
        lock.lock();
    }
}

std::shared_ptr<TaskQueue> ThreadQueueFactory::makeSerialQueue(std::string label)
{
    return std::make_shared<ThreadQueue>(std::move(label));
}

} // namespace calvento::platform
