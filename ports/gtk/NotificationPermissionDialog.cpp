/*
 * Asks the user one yes-or-no question in a GTK window and passes the result to a callback. A
 * request from any thread is posted to the main queue, where showDialog() builds the window and
 * hands the callback to a heap-allocated Asking shared by the signal handlers. Whichever way out
 * comes first, a button, a close request or plain destruction, takes the callback out of Asking,
 * so it is called once. Asking lives until the window drops its "destroy" handler, and it holds
 * the dialog object only weakly.
 */
#include "ports/gtk/NotificationPermissionDialog.h"
#include "ports/glib/Translations.h"

#include <utility>

namespace calvento::gtk {

using glib::tr;
using glib::translatedWith;

namespace {

// Shared by the handlers of one window and freed by the "destroy" connection alone. An empty
// answer means the question has been settled. The slot points into the owner's m_dialog, so it may
// be written only while owner can still be locked.
struct Asking {
    std::weak_ptr<NotificationPermissionDialog> owner;
    std::function<void(platform::PermissionAnswer)> answer;
    GtkWidget** slot;
};

// One per button and owned by that button's "clicked" connection. It borrows the Asking, so
// deleting a Choice must leave the Asking alone.
struct Choice {
    Asking* asking;
    GtkWidget* dialog;
    platform::PermissionAnswer answer;
};

void respond(Asking* asking, GtkWidget* dialog, platform::PermissionAnswer choice)
{
    // The callback is taken out before the window is destroyed. Otherwise the cleanup of the
    // "destroy" handler would find it and report NotAnswered ahead of the user's choice.
    auto answer = std::exchange(asking->answer, nullptr);
    if (auto owner = asking->owner.lock())
        *asking->slot = nullptr;
    // This can delete the Asking, so from here on only the local callback and the choice, passed
    // by value, are used. The callback runs last, with the window already gone.
    gtk_window_destroy(GTK_WINDOW(dialog));
    if (answer)
        answer(choice);
}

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
    // By now the weak references to this object have expired, so the window's cleanup leaves
    // m_dialog alone. If the question is still open, its callback gets NotAnswered from there.
    if (m_dialog)
        gtk_window_destroy(GTK_WINDOW(m_dialog));
}

std::string NotificationPermissionDialog::titleFor(const std::string& displayName)
{
    // The sentence is looked up with its %s still in place and the name goes in afterwards, so one
    // translation serves whatever name is given.
    return translatedWith(tr("\u201C%s\u201D Would Like to Send You Notifications"), displayName);
}

void NotificationPermissionDialog::ask(std::function<void(platform::PermissionAnswer)> answer)
{
    // Only a weak reference travels with the task, so a queued question does not keep the dialog
    // object alive. If the object is gone when the task runs, the callback still hears
    // NotAnswered. The object must be owned by a shared_ptr for the lock to succeed.
    m_mainQueue->post([weak = weak_from_this(), answer = std::move(answer)]() mutable {
        if (auto self = weak.lock())
            self->showDialog(std::move(answer));
        else
            answer(platform::PermissionAnswer::NotAnswered);
    });
}

void NotificationPermissionDialog::showDialog(std::function<void(platform::PermissionAnswer)> answer)
{
    GtkWindow* parent = m_window ? m_window() : nullptr;
    // Laid out as the desktop's message dialogs are: the question once, as
    // the heading (the title bar names the application that asks), the
    // explanation below it, the choices at the bottom right with room around
    // them, Allow the default.
    GtkWidget* dialog = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(dialog), m_displayName.c_str());
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    // When the parent window is destroyed the dialog goes too, without a close request, which ends
    // in NotAnswered rather than Denied.
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    if (parent)
        gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
    gtk_widget_add_css_class(dialog, "calvento-permission-dialog");

    auto* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_margin_top(box, 24);
    gtk_widget_set_margin_bottom(box, 18);
    gtk_widget_set_margin_start(box, 24);
    gtk_widget_set_margin_end(box, 24);
    gtk_window_set_child(GTK_WINDOW(dialog), box);

    auto* heading = gtk_label_new(titleFor(m_displayName).c_str());
    gtk_widget_add_css_class(heading, "title-2");
    gtk_label_set_wrap(GTK_LABEL(heading), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(heading), 32);
    gtk_label_set_justify(GTK_LABEL(heading), GTK_JUSTIFY_CENTER);
    gtk_box_append(GTK_BOX(box), heading);

    auto* body = gtk_label_new(tr("Notifications may include alerts, sounds and icon badges."));
    gtk_label_set_wrap(GTK_LABEL(body), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(body), 40);
    gtk_label_set_justify(GTK_LABEL(body), GTK_JUSTIFY_CENTER);
    gtk_box_append(GTK_BOX(box), body);

    auto* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_box_set_homogeneous(GTK_BOX(buttons), TRUE);
    gtk_widget_set_halign(buttons, GTK_ALIGN_END);
    gtk_widget_set_margin_top(buttons, 12);
    gtk_box_append(GTK_BOX(box), buttons);
    GtkWidget* deny = gtk_button_new_with_label(tr(kDontAllow));
    GtkWidget* allow = gtk_button_new_with_label(tr(kAllow));
    gtk_widget_add_css_class(allow, "suggested-action");
    gtk_box_append(GTK_BOX(buttons), deny);
    gtk_box_append(GTK_BOX(buttons), allow);
    // Return allows (the default widget); Escape, like closing, does not.
    gtk_window_set_default_widget(GTK_WINDOW(dialog), allow);
    // Escape activates the window's own close action, so it arrives at the "close-request" handler
    // below and needs no answer code of its own.
    auto* shortcuts = gtk_shortcut_controller_new();
    gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(shortcuts),
        gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Escape, GdkModifierType(0)),
            gtk_named_action_new("window.close")));
    gtk_widget_add_controller(dialog, shortcuts);

    m_dialog = dialog;
    auto* asking = new Asking { weak_from_this(), std::move(answer), &m_dialog };
    for (auto [button, choice] : { std::pair { allow, platform::PermissionAnswer::Granted },
             std::pair { deny, platform::PermissionAnswer::Denied } }) {
        g_signal_connect_data(button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
            auto* c = static_cast<Choice*>(data);
            respond(c->asking, c->dialog, c->answer);
        }), new Choice { asking, dialog, choice }, +[](gpointer data, GClosure*) {
            delete static_cast<Choice*>(data);
        }, GConnectFlags(0));
    }
    g_signal_connect(dialog, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer data) -> gboolean {
        // Closed without a choice: Don't Allow; the window then goes.
        auto* asking = static_cast<Asking*>(data);
        // The callback is emptied here, so the destruction that follows from returning FALSE finds
        // nothing left to report.
        if (auto answer = std::exchange(asking->answer, nullptr))
            answer(platform::PermissionAnswer::Denied);
        if (auto owner = asking->owner.lock())
            *asking->slot = nullptr;
        return FALSE;
    }), asking);
    // The handler itself does nothing; the work sits in the closure's destroy notify, which runs
    // when the window drops its handlers. That happens on each way out, which makes it the one
    // place to delete the Asking.
    g_signal_connect_data(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {}), asking, +[](gpointer data, GClosure*) {
        // The dialog went away without the user's choice (the application
        // quit, its window closed first): nothing is decided.
        auto* asking = static_cast<Asking*>(data);
        if (auto owner = asking->owner.lock())
            *asking->slot = nullptr;
        if (asking->answer)
            asking->answer(platform::PermissionAnswer::NotAnswered);
        delete asking;
    }, GConnectFlags(0));
    gtk_window_present(GTK_WINDOW(dialog));
    // Don't Allow comes first in the row, so the focus is put on Allow explicitly to match the
    // default widget.
    gtk_widget_grab_focus(allow);
}

} // namespace calvento::gtk
