#pragma once

// The notification pieces of the desktop port that plug into the
// notification center: the permission dialog and the desktop presenter.
// Build them on the main thread before the center, hand them to the
// center (the port's prompt and presenter), then attach the presenter to the
// center so that the user's responses reach it.

#include "bridge/Log.h"
#include "base/NonNull.h"
#include "platform/Application.h"
#include "platform/Bundle.h"
#include "platform/TaskQueue.h"
#include "platform/notifications/LocalUserNotificationCenter.h"
#include "ports/gtk/DesktopNotificationPresenter.h"
#include "ports/gtk/NotificationPermissionDialog.h"
#include "ports/gtk/GtkViews.h"

#include <functional>
#include <memory>

namespace calvento::gtk {

struct DesktopNotifications {
    std::shared_ptr<DesktopNotificationPresenter> presenter;
    std::shared_ptr<NotificationPermissionDialog> prompt;

    void attach(const std::shared_ptr<platform::LocalUserNotificationCenter>& center) const;
};

// window gives the scene's window once there is one; desktopId names the
// application to the desktop (its application id, the name of the desktop
// entry that `calvento install` writes) and appIcon is its icon (a file URI,
// or empty).
DesktopNotifications makeDesktopNotifications(NonNull<platform::TaskQueue> mainQueue, platform::Application& application,
    NonNull<platform::Bundle> bundle, std::shared_ptr<Log> log, std::function<Window*()> window, std::string desktopId,
    std::string appIcon = {});

} // namespace calvento::gtk
