#pragma once

// What the user sees of delivered notifications in the application. While
// it is active a notification is presented as the router decided: the
// banner option as the in-window banner, list and sound through the
// desktop's notification server (glib::NotificationServerPresenter, which
// the notification agent uses alone), sound alone from the window, the badge
// on the launcher. While it is inactive or in the background everything goes
// to the desktop's server. Without a session bus or a notification server
// one log line says so and the in-window banner carries on alone. Main
// thread only (the center calls it there).

#include "base/NonNull.h"
#include "base/SequenceChecker.h"
#include "platform/Application.h"
#include "platform/Bundle.h"
#include "platform/notifications/NotificationPresenter.h"
#include "platform/TaskQueue.h"
#include "platform/notifications/LocalUserNotificationCenter.h"
#include "platform/notifications/SoundPlayer.h"
#include "ports/glib/NotificationServerPresenter.h"
#include "ports/gtk/NotificationBanner.h"

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace calvento::gtk {

class DesktopNotificationPresenter final : public platform::NotificationPresenter,
                                           public std::enable_shared_from_this<DesktopNotificationPresenter> {
public:
    struct Dependencies {
        std::shared_ptr<platform::TaskQueue> mainQueue;
        platform::Application* application { nullptr };
        std::shared_ptr<platform::Bundle> bundle; // the name shown and the sound files
        // The window to show banners in and to bring forward; may give null.
        std::function<GtkWindow*()> window;
        std::function<GtkOverlay*()> overlay;
        std::string desktopId;                         // for the launcher badge
        std::string appIcon; // the application's icon for the desktop: a file URI or an icon name
        std::function<void(const std::string&)> report; // the one line about desktop notifications
        // Plays the sound of a notification the window presents without the
        // desktop's list; required.
        std::shared_ptr<platform::SoundPlayer> soundPlayer;
    };

    static std::shared_ptr<DesktopNotificationPresenter> create(Dependencies deps);
    ~DesktopNotificationPresenter() override;

    // The center that the user's responses go to; held weakly.
    void attach(std::weak_ptr<platform::LocalUserNotificationCenter> center);

    // NotificationPresenter
    void show(const platform::DeliveredNotification& notification, uint32_t presentationOptions) override;
    // `shown` runs once the desktop has taken the notification (or refused it).
    void showThen(const platform::DeliveredNotification& notification, uint32_t presentationOptions,
        std::function<void()> shown) override;
    void withdraw(const std::vector<std::string>& identifiers) override;
    void withdrawAll() override;
    void badgeChanged(int64_t count) override;

    // Whether notifications shown on the desktop are still up, waiting for the user.
    bool waitingForUser() const { return m_desktop->waitingForUser(); }

private:
    explicit DesktopNotificationPresenter(Dependencies deps);

    void present(const platform::DeliveredNotification& notification, uint32_t options,
        std::vector<platform::NotificationAction> actions, std::function<void()> shown);
    void showBanner(const platform::DeliveredNotification& notification, std::vector<platform::NotificationAction> actions,
        std::optional<std::string> openTextInput = std::nullopt);
    void playSound(const platform::NotificationContent& content);
    void bringForward();

    Dependencies m_deps;
    std::shared_ptr<glib::NotificationServerPresenter> m_desktop;
    NotificationBanner m_banner;
    NonNull<platform::SoundPlayer> m_soundPlayer;
    CALVENTO_SEQUENCE_CHECKER(m_mainSequence);
};

} // namespace calvento::gtk
