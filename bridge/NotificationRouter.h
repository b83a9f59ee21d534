#pragma once

// The bridge runtime's notification router: it is the notification center's
// delegate and forwards the presentation question and the user's responses
// to the handler that the "LocalNotifications" service registers at load.
// Until a handler exists, foreground notifications present nothing and
// responses are held, so a tap that launched the application still reaches
// the service once it has loaded.

#include "platform/notifications/UserNotificationCenter.h"

#include <memory>
#include <mutex>
#include <vector>

namespace calvento {

class NotificationRouter final : public platform::UserNotificationCenterDelegate {
public:
    // Held weakly: the router never keeps the service alive. Responses held
    // so far are handed over at once, in order, on the calling thread.
    void setLocalNotificationsHandler(std::weak_ptr<platform::UserNotificationCenterDelegate> handler);

    // UserNotificationCenterDelegate
    void willPresent(const platform::DeliveredNotification& notification,
        std::function<void(uint32_t presentationOptions)> completion) override;
    void didReceive(const platform::NotificationResponse& response, std::function<void()> completion) override;

private:
    std::mutex m_mutex;
    std::weak_ptr<platform::UserNotificationCenterDelegate> m_handler;
    std::vector<std::pair<platform::NotificationResponse, std::function<void()>>> m_held;
};

} // namespace calvento
