#pragma once

// Delivered notifications shown by the desktop's notification server
// (org.freedesktop.Notifications): the request with its hints (desktop
// entry, image, sound file or sound name, urgency), the category's actions,
// the inline reply where the server offers one, the application's name and
// icon; the badge on the launcher. Clicking a notification (its "default"
// action) is a tap, its buttons are its actions, closing it by hand is a
// dismissal; each goes back to the notification center as the user's
// response. Needs only GIO: the notification agent shows everything with it,
// and the application's window presenter shows through it what goes to the
// desktop. Main thread only (the center calls it there).

#include "base/NonNull.h"
#include "base/SequenceChecker.h"
#include "platform/Bundle.h"
#include "platform/TaskQueue.h"
#include "platform/notifications/LocalUserNotificationCenter.h"
#include "platform/notifications/NotificationPresenter.h"
#include "ports/glib/DbusNotifications.h"
#include "ports/glib/LauncherBadge.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace calvento::glib {

class NotificationServerPresenter final : public platform::NotificationPresenter,
                                          public std::enable_shared_from_this<NotificationServerPresenter> {
public:
    struct Dependencies {
        std::shared_ptr<platform::TaskQueue> mainQueue;
        std::shared_ptr<platform::Bundle> bundle; // the name shown and the sound files; may be null
        std::string desktopId;                   // the desktop entry hint and the launcher badge
        std::string appIcon;                     // a file URI or an icon name
        std::string openLabel { "Open" };        // the button of the default action
        std::function<void(const std::string&)> report; // the one line about desktop notifications
        // The user chose the notification, or an action that opens the
        // application: bring it forward (may be empty).
        std::function<void()> bringForward;
        // A text input action the server cannot take inline was chosen: ask
        // for the text elsewhere (the window's banner). Empty: the action is
        // answered without text.
        std::function<void(const platform::DeliveredNotification&, const std::vector<platform::NotificationAction>&,
            const std::string& actionIdentifier)>
            askForText;
        // A notification was answered here: gone from anywhere else it shows.
        std::function<void(const std::string& identifier)> answered;
    };

    static std::shared_ptr<NotificationServerPresenter> create(Dependencies deps);
    ~NotificationServerPresenter() override;

    // The center that the user's responses go to; held weakly.
    void attach(std::weak_ptr<platform::LocalUserNotificationCenter> center);

    // NotificationPresenter: everything goes to the server.
    void show(const platform::DeliveredNotification& notification, uint32_t presentationOptions) override;
    void showThen(const platform::DeliveredNotification& notification, uint32_t presentationOptions,
        std::function<void()> shown) override;
    void withdraw(const std::vector<std::string>& identifiers) override;
    void withdrawAll() override;
    void badgeChanged(int64_t count) override;

    // The actions of the notification's category, on the main queue.
    void actionsFor(const platform::DeliveredNotification& notification,
        std::function<void(std::vector<platform::NotificationAction>)> then);
    // Asks the server to show it; `shown` runs once the server has taken it
    // (or refused it).
    void showOnServer(const platform::DeliveredNotification& notification, uint32_t presentationOptions,
        std::vector<platform::NotificationAction> actions, std::function<void()> shown = {});
    // The user's answer given elsewhere (or here): closes it on the server
    // and tells the center.
    void respond(const std::string& identifier, std::string actionIdentifier, std::optional<std::string> text = std::nullopt);
    // Whether a server answered.
    bool available() const { return m_server->available(); }
    // Whether notifications shown on the desktop are still up, waiting for the user.
    bool waitingForUser() const { return !m_shown.empty(); }
    // Connects to the bus and asks the server what it offers now, so that
    // the first notification does not wait for it.
    void whenReady(std::function<void()> task) { m_server->whenReady(std::move(task)); }

    // The file a notification sound names inside the bundle, if there is one.
    std::optional<std::string> soundFile(const platform::NotificationSound& sound) const;
    static std::optional<std::string> imagePath(const platform::NotificationContent& content);

    // The action key of the one text input action the server takes inline.
    static constexpr const char* kInlineReplyKey = "inline-reply";
    static constexpr const char* kDefaultKey = "default";

private:
    explicit NotificationServerPresenter(Dependencies deps) : m_deps(std::move(deps)), m_badge(m_deps.desktopId) { }

    struct Shown {
        std::string identifier;
        std::vector<platform::NotificationAction> actions;
        std::optional<std::string> inlineReplyAction;
        platform::DeliveredNotification notification;
        bool answered { false };
    };

    void bringForward();
    void actionInvoked(uint32_t id, const std::string& key);
    void closed(uint32_t id, ClosedReason reason);
    void replied(uint32_t id, const std::string& text);

    Dependencies m_deps;
    std::weak_ptr<platform::LocalUserNotificationCenter> m_center;
    std::shared_ptr<DbusNotifications> m_server;
    LauncherBadge m_badge;
    std::map<uint32_t, Shown> m_shown;           // by the server's id
    std::map<std::string, uint32_t> m_serverIds; // by request identifier
    CALVENTO_SEQUENCE_CHECKER(m_mainSequence);
};

} // namespace calvento::glib
