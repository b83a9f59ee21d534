#pragma once

// What the user sees of delivered notifications: the desktop port shows
// them as desktop notifications and reports the user's responses back to
// the center; tests record them. Called on the main thread.

#include "platform/notifications/UserNotificationCenter.h"

#include <functional>
#include <string>
#include <vector>

namespace calvento::platform {

class NotificationPresenter {
public:
    virtual ~NotificationPresenter() = default;
    // presentationOptions: PresentationOption bits, never 0 (a notification
    // that shows nothing is not handed over).
    virtual void show(const DeliveredNotification& notification, uint32_t presentationOptions) = 0;
    // show(), then `shown` once the notification has reached the user (or
    // cannot); the center keeps it to be shown again until then, so a
    // presenter that shows asynchronously calls it when it is done.
    virtual void showThen(const DeliveredNotification& notification, uint32_t presentationOptions, std::function<void()> shown)
    {
        show(notification, presentationOptions);
        shown();
    }
    virtual void withdraw(const std::vector<std::string>& identifiers) = 0;
    virtual void withdrawAll() = 0;
    virtual void badgeChanged(int64_t count) = 0;
};

} // namespace calvento::platform
