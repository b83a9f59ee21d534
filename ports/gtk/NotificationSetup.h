#pragma once

// The notification pieces of the desktop port, built together: the
// notification center (scheduler on its own thread), the bridge's router as
// its delegate, the user's calendar, the permission dialog and the desktop
// presenter. Call on the main thread before the services are registered.

#include "bridge/Log.h"
#include "platform/Environment.h"
#include "platform/UserNotificationCenterLocal.h"
#include "platform/UserNotificationStore.h"
#include "ports/gtk/NotificationDesktopPresenter.h"
#include "ports/gtk/NotificationPermissionDialog.h"
#include "ports/gtk/Views.h"

#include <functional>
#include <memory>

namespace calvento::gtk {

struct DesktopNotifications {
    std::shared_ptr<platform::LocalUserNotificationCenter> center;
    std::shared_ptr<DesktopNotificationPresenter> presenter;
    std::shared_ptr<NotificationPermissionDialog> prompt;
};

// Fills the environment's notification center, router and calendar. window
// gives the scene's window once there is one; desktopId names the
// application to the desktop (its application id).
DesktopNotifications installDesktopNotifications(platform::Environment& environment, std::shared_ptr<Log> log,
    std::shared_ptr<platform::UserNotificationStore> store, std::function<Window*()> window, std::string desktopId);

} // namespace calvento::gtk
