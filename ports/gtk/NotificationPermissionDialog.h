#pragma once

// The question whether the application may send notifications, as a dialog
// in front of the application's window, titled with the application's name:
// “NAME” Would Like to Send You Notifications, with Don't Allow and Allow
// (the default: Return). The dialog is modal to the window but runs no loop
// of its own: the main loop carries on and the answer comes from its buttons.
// Escape or closing the dialog counts as Don't Allow; a dialog that goes
// because the application quits answers nothing. The center keeps the
// answer.

#include "platform/notifications/NotificationPermissionPrompt.h"
#include "platform/TaskQueue.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

namespace calvento::gtk {

class NotificationPermissionDialog final : public platform::NotificationPermissionPrompt,
                                           public std::enable_shared_from_this<NotificationPermissionDialog> {
public:
    // window: the dialog's parent, read when it is shown; may give null.
    NotificationPermissionDialog(std::shared_ptr<platform::TaskQueue> mainQueue, std::string displayName,
        std::function<GtkWindow*()> window);
    ~NotificationPermissionDialog() override;

    static std::string titleFor(const std::string& displayName);
    static constexpr const char* kAllow = "Allow";
    static constexpr const char* kDontAllow = "Don't Allow";

    // Any thread; the dialog shows on the main thread.
    void ask(std::function<void(platform::PermissionAnswer)> answer) override;

private:
    void showDialog(std::function<void(platform::PermissionAnswer)> answer);

    std::shared_ptr<platform::TaskQueue> m_mainQueue;
    std::string m_displayName;
    std::function<GtkWindow*()> m_window;
    GtkWidget* m_dialog { nullptr };
};

} // namespace calvento::gtk
