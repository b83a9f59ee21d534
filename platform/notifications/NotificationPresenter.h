#pragma once

// What the user sees of delivered notifications: the desktop port shows
// them as desktop notifications and reports the user's responses back to
// the center; tests record them. Called on the main thread.

#include "platform/notifications/UserNotificationCenter.h"

#include <string>
#include <vector>

namespace calvento::platform {

class NotificationPresenter {
public:
    virtual ~NotificationPresenter() = default;
    // presentationOptions: PresentationOption bits, never 0 (a notification
    // that shows nothing is not handed over).
    virtual void show(const DeliveredNotification& notification, uint32_t presentationOptions) = 0;
    virtual void withdraw(const std::vector<std::string>& identifiers) = 0;
    virtual void withdrawAll() = 0;
    virtual void badgeChanged(int64_t count) = 0;
};

} // namespace calvento::platform
