#pragma once

// The in-window banner: a notification that arrives while the application is
// active is shown at the top of the window, over the web view, with its
// title, body, an attachment thumbnail, its action buttons and a text field
// for text input actions. It hides itself after a few seconds unless the user
// is typing or the pointer rests on it; a newer notification takes its place. Clicking it is a tap, its
// close button a dismissal, its buttons the actions. Main thread only.

#include "platform/notifications/UserNotificationCenter.h"
#include "ports/gtk/GObjectPtr.h"

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace calvento::gtk {

class NotificationBanner {
public:
    struct Content {
        std::string identifier;
        std::string title;
        std::string body;
        std::optional<std::string> imagePath;
        std::vector<platform::NotificationAction> actions;
        // A text input action whose field opens at once (chosen on the desktop).
        std::optional<std::string> openTextInput;
    };
    // The user's response: the action identifier (kDefaultActionIdentifier
    // for a tap, kDismissActionIdentifier for the close button) and the text
    // of a text input action.
    using Respond = std::function<void(const std::string& identifier, std::string actionIdentifier, std::optional<std::string> text)>;

    static constexpr unsigned kVisibleSeconds = 6;

    explicit NotificationBanner(Respond respond);
    ~NotificationBanner();
    NotificationBanner(const NotificationBanner&) = delete;
    NotificationBanner& operator=(const NotificationBanner&) = delete;

    void show(GtkOverlay* overlay, Content content);
    // Hides the banner when it shows this notification.
    void withdraw(const std::string& identifier);
    void hide();
    bool isShowing() const { return m_widget.get() != nullptr; }
    const std::string& identifier() const { return m_content.identifier; }

private:
    GtkWidget* build();
    void openTextInput(const platform::NotificationAction& action);
    void respond(std::string actionIdentifier, std::optional<std::string> text = std::nullopt);
    void armTimer();
    void cancelTimer();

    Respond m_respond;
    Content m_content;
    GObjectPtr<GtkWidget> m_overlay;
    GObjectPtr<GtkWidget> m_widget;
    GtkWidget* m_inputRow { nullptr };
    GtkWidget* m_entry { nullptr };
    GtkWidget* m_sendButton { nullptr };
    std::string m_inputAction;
    guint m_timer { 0 };
};

} // namespace calvento::gtk
