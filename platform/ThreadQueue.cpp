#include "platform/ThreadQueue.h"

#include <pthread.h>

namespace calvento::platform {

ThreadQueue::ThreadQueue(std::string label) : m_label(std::move(label)) { }

ThreadQueue::~ThreadQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach(); // destroyed by its own last task
        else
            m_thread.join();
    }
}

bool ThreadQueue::stopWithin(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    m_stopping = true;
    m_wake.notify_all();
    if (!m_thread.joinable() || m_thread.get_id() == std::this_thread::get_id())
        return true;
    if (!m_wake.wait_for(lock, limit, [&] { return m_finished; })) {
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
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }
    m_wake.notify_one();
}

bool ThreadQueue::isCurrent() const
{
    std::lock_guard lock(m_mutex);
    return m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id();
}

void ThreadQueue::run()
{
    // Thread names are limited to 15 characters.
    pthread_setname_np(pthread_self(), m_label.substr(0, 15).c_str());
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stopping || !m_tasks.empty(); });
        if (m_tasks.empty()) {
            // Stopping, and everything posted has run.
            m_finished = true;
            m_wake.notify_all();
            return;
        }
        Task task = std::move(m_tasks.front());
        m_tasks.pop_front();
        lock.unlock();
        task();
        task = nullptr;
        lock.lock();
    }
}

std::shared_ptr<TaskQueue> ThreadQueueFactory::makeSerialQueue(std::string label)
{
    return std::make_shared<ThreadQueue>(std::move(label));
}

} // namespace calvento::platform
