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
        if (m_tasks.empty())
            return; // stopping, and everything posted has run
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
