/*
 * Passes notification events to a weakly held handler and queues the responses that arrive before
 * there is one. The mutex guards the handler and the queue but is released before the handler is
 * called, so the handler may call back into the router.
 */
#include "bridge/NotificationRouter.h"

namespace calvento {

void NotificationRouter::setLocalNotificationsHandler(std::weak_ptr<platform::UserNotificationCenterDelegate> handler)
{
    std::vector<std::pair<platform::NotificationResponse, std::function<void()>>> held;
    {
        std::lock_guard lock(m_mutex);
        m_handler = handler;
        // An expired handler leaves the queue untouched for a later one.
        if (!handler.expired())
            held.swap(m_held);
    }
    if (auto h = handler.lock())
        for (auto& [response, completion] : held)
            h->didReceive(response, std::move(completion));
}

void NotificationRouter::willPresent(const platform::DeliveredNotification& notification,
    std::function<void(uint32_t)> completion)
{
    std::shared_ptr<platform::UserNotificationCenterDelegate> handler;
    {
        std::lock_guard lock(m_mutex);
        handler = m_handler.lock();
    }
    if (!handler) {
        // The completion is still answered, with no options; unlike a response, this question is
        // not queued.
        completion(0);
        return;
    }
    handler->willPresent(notification, std::move(completion));
}

void NotificationRouter::didReceive(const platform::NotificationResponse& response, std::function<void()> completion)
{
    std::shared_ptr<platform::UserNotificationCenterDelegate> handler;
    {
        std::lock_guard lock(m_mutex);
        handler = m_handler.lock();
        // Checking and queueing share one lock, so a handler being registered meanwhile cannot
        // miss this response.
        if (!handler) {
            m_held.emplace_back(response, std::move(completion));
            return;
        }
    }
    handler->didReceive(response, std::move(completion));
}

} // namespace calvento
