/*
 * Delivers named events to the observers registered for them. post() copies the matching
 * registrations while it holds the mutex and runs or queues them after releasing it, so an
 * observer may call back into the bus. Each registration shares an alive flag with its queued
 * calls, which is how removeObserver() reaches calls already waiting on a queue.
 */
#include "platform/EventBus.h"

namespace calvento::platform {

EventBus::Token EventBus::addObserver(std::string name, const void* sender,
    std::shared_ptr<TaskQueue> queue, Observer observer)
{
    std::lock_guard lock(m_mutex);
    // Tokens count up from 1, so a removed observer's token is not given to the next one.
    Token token = m_nextToken++;
    m_registrations.push_back(Registration { token, std::move(name), sender, std::move(queue),
        std::make_shared<Observer>(std::move(observer)), std::make_shared<bool>(true) });
    return token;
}

void EventBus::removeObserver(Token token)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_registrations.begin(); it != m_registrations.end(); ++it) {
        if (it->token == token) {
            *it->alive = false;
            m_registrations.erase(it);
            return;
        }
    }
}

size_t EventBus::observerCount(std::string_view name)
{
    std::lock_guard lock(m_mutex);
    size_t n = 0;
    for (auto& r : m_registrations)
        n += r.name == name;
    return n;
}

void EventBus::post(std::string_view name, const void* sender, std::optional<Value> object)
{
    std::vector<Registration> matching;
    {
        std::lock_guard lock(m_mutex);
        for (auto& r : m_registrations)
            if (r.name == name && (r.sender == nullptr || r.sender == sender))
                matching.push_back(r);
    }
    // One event is shared by the calls of this post, as queued ones may outlive this function.
    auto notification = std::make_shared<BusEvent>(BusEvent { std::string(name), sender, std::move(object) });
    for (auto& r : matching) {
        if (!r.queue) {
            (*r.observer)(*notification);
            continue;
        }
        r.queue->post([observer = r.observer, alive = r.alive, notification, this] {
            bool stillRegistered;
            {
                std::lock_guard lock(m_mutex);
                stillRegistered = *alive;
            }
            if (stillRegistered)
                (*observer)(*notification);
        });
    }
}

} // namespace calvento::platform
