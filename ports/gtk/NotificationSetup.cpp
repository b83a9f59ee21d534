/*
 * Builds the dialog, the presenter and the center in that order, since the center takes the other
 * two as dependencies, and then attaches the center back to the presenter. The window is passed as
 * a function and asked for at the time of use, so setup can run before a window exists. The
 * environment's notification fields are filled last, once the router is the center's delegate.
 */
#include "ports/gtk/NotificationSetup.h"

#include "bridge/NotificationRouter.h"

namespace calvento::gtk {

DesktopNotifications installDesktopNotifications(platform::Environment& environment, std::shared_ptr<Log> log,
    std::shared_ptr<platform::UserNotificationStore> store, std::function<Window*()> window, std::string desktopId)
{
    DesktopNotifications out;
    // Either step may be missing: an empty function and a window that is not there yet both give
    // null.
    auto gtkWindow = [window]() -> GtkWindow* {
        auto* w = window ? window() : nullptr;
        return w ? w->gtkWindow() : nullptr;
    };
    auto displayName = environment.bundle ? environment.bundle->displayName() : std::string("Calvento");
    out.prompt = std::make_shared<NotificationPermissionDialog>(environment.mainQueue, displayName, gtkWindow);

    DesktopNotificationPresenter::Dependencies presenter;
    presenter.mainQueue = environment.mainQueue;
    presenter.application = environment.application;
    presenter.bundle = environment.bundle;
    presenter.window = gtkWindow;
    presenter.overlay = [window]() -> GtkOverlay* {
        auto* w = window ? window() : nullptr;
        return w ? w->overlay() : nullptr;
    };
    presenter.desktopId = std::move(desktopId);
    presenter.report = [log](const std::string& line) { log->warn(line); };
    out.presenter = DesktopNotificationPresenter::create(std::move(presenter));

    auto calendar = platform::NotificationCalendar::create();
    // When the user's zone fails, the calendar is created again for UTC; should that fail too,
    // zone is null and the center and the environment both get a null calendar.
    if (!calendar.ok()) {
        log->error("The user's time zone cannot be read (" + calendar.error().message + "); notification calendars use UTC.");
        calendar = platform::NotificationCalendar::create("UTC");
    }
    auto zone = calendar.ok() ? calendar.value() : nullptr;
    platform::LocalUserNotificationCenter::Dependencies center;
    // Without a store a memory one stands in, so the center is handed a store either way.
    center.store = store ? std::move(store) : std::make_shared<platform::MemoryUserNotificationStore>();
    center.clock = environment.clock;
    center.calendar = zone;
    center.queues = environment.queues;
    center.mainQueue = environment.mainQueue;
    center.application = environment.application;
    center.prompt = out.prompt;
    center.presenter = out.presenter;
    center.report = [log](const std::string& line) { log->error(line); };
    center.mode = platform::SchedulerMode::OwnThread;
    out.center = platform::LocalUserNotificationCenter::create(std::move(center));
    out.presenter->attach(out.center);

    auto router = std::make_shared<NotificationRouter>();
    out.center->setDelegate(router);
    environment.notificationCenter = out.center;
    environment.notificationRouter = router;
    environment.notificationCalendar = zone;
    return out;
}

} // namespace calvento::gtk
