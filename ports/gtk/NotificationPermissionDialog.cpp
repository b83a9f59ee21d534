#include "ports/gtk/NotificationPermissionDialog.h"

#include <utility>

namespace calvento::gtk {

namespace {

struct Asking {
    std::weak_ptr<NotificationPermissionDialog> owner;
    std::function<void(platform::PermissionAnswer)> answer;
    GtkWidget** slot;
};

} // namespace

NotificationPermissionDialog::NotificationPermissionDialog(std::shared_ptr<platform::TaskQueue> mainQueue,
    std::string displayName, std::function<GtkWindow*()> window)
    : m_mainQueue(std::move(mainQueue))
    , m_displayName(std::move(displayName))
    , m_window(std::move(window))
{
}

NotificationPermissionDialog::~NotificationPermissionDialog()
{
    if (m_dialog)
        gtk_window_destroy(GTK_WINDOW(m_dialog));
}

std::string NotificationPermissionDialog::titleFor(const std::string& displayName)
{
    return "\u201C" + displayName + "\u201D Would Like to Send You Notifications";
}

void NotificationPermissionDialog::ask(std::function<void(platform::PermissionAnswer)> answer)
{
    m_mainQueue->post([weak = weak_from_this(), answer = std::move(answer)]() mutable {
        if (auto self = weak.lock())
            self->showDialog(std::move(answer));
        else
            answer(platform::PermissionAnswer::Denied);
    });
}

void NotificationPermissionDialog::showDialog(std::function<void(platform::PermissionAnswer)> answer)
{
    GtkWindow* parent = m_window ? m_window() : nullptr;
    auto title = titleFor(m_displayName);
    GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
        "Notifications may include alerts, sounds and icon badges.");
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), kDontAllow, GTK_RESPONSE_REJECT);
    GtkWidget* allow = gtk_dialog_add_button(GTK_DIALOG(dialog), kAllow, GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    m_dialog = dialog;
    auto* asking = new Asking { weak_from_this(), std::move(answer), &m_dialog };
    g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
        auto* asking = static_cast<Asking*>(data);
        auto answer = std::exchange(asking->answer, nullptr);
        if (auto owner = asking->owner.lock())
            *asking->slot = nullptr;
        gtk_window_destroy(GTK_WINDOW(d));
        if (answer)
            answer(response == GTK_RESPONSE_ACCEPT ? platform::PermissionAnswer::Granted : platform::PermissionAnswer::Denied);
    }), asking, +[](gpointer data, GClosure*) {
        // The dialog went away without an answer (the window closed first).
        auto* asking = static_cast<Asking*>(data);
        if (asking->answer)
            asking->answer(platform::PermissionAnswer::Denied);
        delete asking;
    }, GConnectFlags(0));
    gtk_window_present(GTK_WINDOW(dialog));
    // Return allows, as the highlighted choice.
    gtk_widget_grab_focus(allow);
}

} // namespace calvento::gtk
