#pragma once

// The router's handler for local notifications: what to present for a
// notification that arrives while the application is active, and the
// user's responses, each sent to the web layer as an event with the
// notification's full record. It holds the service weakly: once the service
// is gone it sends nothing and presents the default set.

#include "bridge/Service.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "services/local-notifications/NotificationObjectStore.h"

#include <functional>
#include <memory>

namespace calvento::local_notifications {

// The plugin configuration key that sets what a notification arriving in the
// foreground shows.
inline constexpr std::string_view kPresentationOptionsKey = "presentationOptions";

class DeliveryHandler final : public platform::UserNotificationCenterDelegate {
public:
    // `objects` are the notification objects the service keeps, shared with it.
    DeliveryHandler(std::weak_ptr<Service> service, std::shared_ptr<const NotificationObjectStore> objects);

    // Sends "localNotificationReceived" and answers with the presentation
    // options: the notification's own `foreground` or `silent`, else the
    // configured `presentationOptions`, else all.
    void willPresent(const platform::DeliveredNotification& notification, std::function<void(uint32_t)> completion) override;
    // Sends "localNotificationActionPerformed", kept until a listener takes it.
    void didReceive(const platform::NotificationResponse& response, std::function<void()> completion) override;

private:
    uint32_t decide(const platform::NotificationRequest& request) const;

    std::weak_ptr<Service> m_service;
    std::shared_ptr<const NotificationObjectStore> m_objects;
};

} // namespace calvento::local_notifications
