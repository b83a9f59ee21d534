/*
 * Builds the permission dialog and the presenter around the same window lookup, and later passes
 * the center on to the presenter.
 */
#include "ports/gtk/DesktopNotifications.h"
#include "ports/gstreamer/GStreamerSoundPlayer.h"
#include "ports/gtk/DesktopSound.h"

namespace calvento::gtk {

void DesktopNotifications::attach(const std::shared_ptr<platform::LocalUserNotificationCenter>& center) const
{
    if (presenter)
        presenter->attach(center);
}

DesktopNotifications makeDesktopNotifications(NonNull<platform::TaskQueue> mainQueue, platform::Application& application,
    NonNull<platform::Bundle> bundle, std::shared_ptr<Log> log, std::function<Window*()> window, std::string desktopId,
    std::string appIcon)
{
    DesktopNotifications out;
    // The window is looked up at each call, not captured now, because the scene may not have one
    // yet. An empty function or a missing window gives null.
    auto gtkWindow = [window]() -> GtkWindow* {
        auto* w = window ? window() : nullptr;
        return w ? w->gtkWindow() : nullptr;
    };
    out.prompt = std::make_shared<NotificationPermissionDialog>(mainQueue, bundle->displayName(), gtkWindow);

    DesktopNotificationPresenter::Dependencies presenter;
    presenter.mainQueue = mainQueue;
    // Kept as a plain pointer, so the application must outlive the presenter.
    presenter.application = &application;
    presenter.bundle = bundle;
    presenter.window = gtkWindow;
    presenter.overlay = [window]() -> GtkOverlay* {
        auto* w = window ? window() : nullptr;
        return w ? w->overlay() : nullptr;
    };
    presenter.desktopId = std::move(desktopId);
    presenter.appIcon = std::move(appIcon);
    presenter.report = [log](const std::string& line) { log->warn(line); };
    // The player delivers its results through the main queue it is given, the same one the
    // presenter gets.
    presenter.soundPlayer = gstreamer::GStreamerSoundPlayer::create(mainQueue, desktopSoundOptions());
    out.presenter = DesktopNotificationPresenter::create(std::move(presenter));
    return out;
}

} // namespace calvento::gtk
