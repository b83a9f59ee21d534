/*
 * Shows one notification at a time as a banner over a GtkOverlay and reports the user's answer
 * through a callback. Showing builds the widgets from the content and starts a timer, unless a
 * text reply is open. A click, a button or a sent text ends in respond, which hides the banner
 * before calling back; running out of time, being withdrawn or being replaced hides it without an
 * answer. All of these go through hide, which clears the timer, the widgets and the reply state
 * together.
 */
#include "ports/gtk/NotificationBanner.h"
#include "ports/glib/Translations.h"

namespace calvento::gtk {

using glib::tr;
using glib::translatedWith;

namespace {

// Each selector starts from the banner's own class, because the provider applies to the whole
// display and would otherwise restyle other widgets.
constexpr const char* kCss = R"(
.calvento-notification-banner {
  background-color: #202428;
  color: #ffffff;
  border-radius: 14px;
  padding: 12px 14px;
  box-shadow: 0 4px 18px rgba(0, 0, 0, 0.35);
}
.calvento-notification-banner .title { font-weight: bold; }
.calvento-notification-banner button { color: #ffffff; background: rgba(255, 255, 255, 0.14); border: none; }
.calvento-notification-banner entry { color: #ffffff; background: rgba(255, 255, 255, 0.10); }
)";

// The provider belongs to the display, so it is added once per process, not once per banner.
// Without a display the flag stays unset and the next banner tries again.
void installCss()
{
    static bool installed = false;
    auto* display = gdk_display_get_default();
    if (installed || !display)
        return;
    installed = true;
    auto provider = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(provider.get(), kCss, -1);
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

GtkWidget* label(const std::string& text, const char* cssClass)
{
    GtkWidget* l = gtk_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(l), 0);
    gtk_label_set_wrap(GTK_LABEL(l), TRUE);
    // Breaks inside a word when it has to, so that one long word cannot force the banner wider.
    gtk_label_set_wrap_mode(GTK_LABEL(l), PANGO_WRAP_WORD_CHAR);
    if (cssClass)
        gtk_widget_add_css_class(l, cssClass);
    return l;
}

// Which action a button stands for: its index in the banner's content.
constexpr const char* kActionIndexKey = "calvento-action-index";

} // namespace

NotificationBanner::NotificationBanner(Respond respond) : m_respond(std::move(respond)) { }

// The timer and the signal handlers hold a raw pointer to this object, so they have to go before
// it does.
NotificationBanner::~NotificationBanner() { hide(); }

void NotificationBanner::show(GtkOverlay* overlay, Content content)
{
    // A banner still on screen is replaced, and no answer is reported for it.
    hide();
    installCss();
    m_content = std::move(content);
    m_overlay = GObjectPtr<GtkWidget>::retain(GTK_WIDGET(overlay));
    m_widget = GObjectPtr<GtkWidget>::retain(build());
    gtk_overlay_add_overlay(overlay, m_widget.get());
    // Opens the reply field at once, but only if the identifier names an action that takes text;
    // otherwise the banner appears as usual. The widgets must already be built, since
    // openTextInput works on the entry and the send button.
    if (m_content.openTextInput) {
        for (auto& action : m_content.actions)
            if (action.identifier == *m_content.openTextInput && action.kind == platform::ActionKind::TextInput)
                openTextInput(action);
    }
    if (!m_inputAction.empty())
        return; // typing: no timer
    armTimer();
}

GtkWidget* NotificationBanner::build()
{
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_widget_add_css_class(box, "calvento-notification-banner");
    gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(box, GTK_ALIGN_START);
    gtk_widget_set_margin_top(box, 12);
    gtk_widget_set_size_request(box, 440, -1);
    gtk_accessible_update_property(GTK_ACCESSIBLE(box), GTK_ACCESSIBLE_PROPERTY_LABEL, translatedWith(tr("Notification: %s"), m_content.title).c_str(), -1);

    // The banner stays while the pointer rests on it.
    GtkEventController* hover = gtk_event_controller_motion_new();
    // "enter" and "motion" pass the same arguments, so one function serves both. Cancelling again
    // on each movement does no harm, since the timer id is 0 after the first time.
    auto pause = +[](GtkEventControllerMotion*, double, double, gpointer data) {
        static_cast<NotificationBanner*>(data)->cancelTimer();
    };
    g_signal_connect(hover, "enter", G_CALLBACK(pause), this);
    g_signal_connect(hover, "motion", G_CALLBACK(pause), this);
    g_signal_connect(hover, "leave", G_CALLBACK(+[](GtkEventControllerMotion*, gpointer data) {
        auto* self = static_cast<NotificationBanner*>(data);
        // Leaving starts a full new period, not what was left of the old one. While a reply is
        // open no timer may run, or the banner would vanish during typing.
        if (self->isShowing() && self->m_inputAction.empty())
            self->armTimer();
    }), this);
    gtk_widget_add_controller(box, hover);

    GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    if (m_content.imagePath) {
        GtkWidget* picture = gtk_picture_new_for_filename(m_content.imagePath->c_str());
        // Lets the picture be smaller than its image file; otherwise a large image would stretch
        // the banner beyond the 56 x 56 thumbnail.
        gtk_picture_set_can_shrink(GTK_PICTURE(picture), TRUE);
        gtk_picture_set_content_fit(GTK_PICTURE(picture), GTK_CONTENT_FIT_COVER);
        gtk_widget_set_size_request(picture, 56, 56);
        gtk_widget_set_valign(picture, GTK_ALIGN_START);
        gtk_widget_add_css_class(picture, "thumbnail");
        gtk_box_append(GTK_BOX(header), picture);
    }
    GtkWidget* texts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_widget_set_hexpand(texts, TRUE);
    gtk_box_append(GTK_BOX(texts), label(m_content.title, "title"));
    if (!m_content.body.empty())
        gtk_box_append(GTK_BOX(texts), label(m_content.body, "body"));
    gtk_box_append(GTK_BOX(header), texts);
    // Clicking the notification itself opens it.
    GtkGesture* click = gtk_gesture_click_new();
    g_signal_connect(click, "released", G_CALLBACK(+[](GtkGestureClick*, int, double, double, gpointer data) {
        static_cast<NotificationBanner*>(data)->respond(std::string(platform::kDefaultActionIdentifier));
    }), this);
    // Attached to the texts only, so that a press on the close button or an action does not count
    // as opening the notification as well.
    gtk_widget_add_controller(texts, GTK_EVENT_CONTROLLER(click));

    GtkWidget* close = gtk_button_new_from_icon_name("window-close-symbolic");
    gtk_widget_set_valign(close, GTK_ALIGN_START);
    gtk_widget_set_tooltip_text(close, tr("Dismiss"));
    gtk_accessible_update_property(GTK_ACCESSIBLE(close), GTK_ACCESSIBLE_PROPERTY_LABEL, tr("Dismiss"), -1);
    g_signal_connect(close, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
        static_cast<NotificationBanner*>(data)->respond(std::string(platform::kDismissActionIdentifier));
    }), this);
    gtk_box_append(GTK_BOX(header), close);
    gtk_box_append(GTK_BOX(box), header);

    if (!m_content.actions.empty()) {
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        gtk_widget_set_halign(row, GTK_ALIGN_END);
        for (size_t i = 0; i < m_content.actions.size(); ++i) {
            auto& action = m_content.actions[i];
            // An action without a title shows its identifier, so the button is never blank for
            // want of a title alone.
            GtkWidget* button = gtk_button_new_with_label(action.title.empty() ? action.identifier.c_str() : action.title.c_str());
            if (action.options & platform::ActionOption::Destructive)
                gtk_widget_add_css_class(button, "destructive-action");
            // The index is stored in the pointer value itself, so there is nothing to free. The
            // handler checks it against the current actions before using it.
            g_object_set_data(G_OBJECT(button), kActionIndexKey, GSIZE_TO_POINTER(i));
            g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer data) {
                auto* self = static_cast<NotificationBanner*>(data);
                auto index = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(b), kActionIndexKey));
                if (index >= self->m_content.actions.size())
                    return;
                auto action = self->m_content.actions[index];
                if (action.kind == platform::ActionKind::TextInput)
                    self->openTextInput(action);
                else
                    self->respond(action.identifier);
            }), this);
            gtk_box_append(GTK_BOX(row), button);
        }
        gtk_box_append(GTK_BOX(box), row);
    }

    // Built for every banner but kept hidden, so openTextInput only has to fill it in and show it.
    m_inputRow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    m_entry = gtk_entry_new();
    gtk_widget_set_hexpand(m_entry, TRUE);
    m_sendButton = gtk_button_new_with_label(tr("Send"));
    gtk_box_append(GTK_BOX(m_inputRow), m_entry);
    gtk_box_append(GTK_BOX(m_inputRow), m_sendButton);
    gtk_widget_set_visible(m_inputRow, FALSE);
    // Serves both Enter in the entry and the send button. An empty text is sent like any other;
    // only a reply that is not open is ignored.
    auto send = +[](GtkWidget*, gpointer data) {
        auto* self = static_cast<NotificationBanner*>(data);
        if (self->m_inputAction.empty())
            return;
        std::string text = gtk_editable_get_text(GTK_EDITABLE(self->m_entry));
        // respond takes the identifier by value, which matters here: hide clears m_inputAction
        // before the callback uses it.
        self->respond(self->m_inputAction, std::move(text));
    };
    g_signal_connect(m_entry, "activate", G_CALLBACK(send), this);
    g_signal_connect(m_sendButton, "clicked", G_CALLBACK(send), this);
    gtk_box_append(GTK_BOX(box), m_inputRow);
    return box;
}

// A reply has no time limit: the timer is stopped here, and the non-empty m_inputAction keeps show
// and the "leave" handler from starting it again.
void NotificationBanner::openTextInput(const platform::NotificationAction& action)
{
    cancelTimer();
    m_inputAction = action.identifier;
    // Without its own button title the platform's default input: "Send" and no placeholder.
    gtk_button_set_label(GTK_BUTTON(m_sendButton), action.textInputButtonTitle ? action.textInputButtonTitle->c_str() : tr("Send"));
    gtk_entry_set_placeholder_text(GTK_ENTRY(m_entry), action.textInputButtonTitle ? action.textInputPlaceholder.c_str() : "");
    gtk_widget_set_visible(m_inputRow, TRUE);
    gtk_widget_grab_focus(m_entry);
}

void NotificationBanner::respond(std::string actionIdentifier, std::optional<std::string> text)
{
    // Copied first and called back last, because the callback may show another banner, which
    // replaces m_content.
    auto identifier = m_content.identifier;
    hide();
    if (m_respond)
        m_respond(identifier, std::move(actionIdentifier), std::move(text));
}

void NotificationBanner::armTimer()
{
    // Keeps at most one timer running; a forgotten earlier one would hide the banner too soon.
    cancelTimer();
    m_timer = g_timeout_add_seconds(kVisibleSeconds, +[](gpointer data) -> gboolean {
        auto* self = static_cast<NotificationBanner*>(data);
        // The source ends itself through the return value. Clearing the id first keeps hide from
        // removing the source that is running right now.
        self->m_timer = 0;
        self->hide();
        return G_SOURCE_REMOVE;
    }, this);
}

void NotificationBanner::cancelTimer()
{
    if (m_timer)
        g_source_remove(m_timer);
    m_timer = 0;
}

// A different notification on screen is left alone, so a late withdrawal cannot take down the one
// that followed it.
void NotificationBanner::withdraw(const std::string& identifier)
{
    if (isShowing() && m_content.identifier == identifier)
        hide();
}

// Can be called at any time, also when nothing is showing. m_content is kept; only the widgets,
// the timer and the reply state go.
void NotificationBanner::hide()
{
    cancelTimer();
    if (m_widget) {
        g_signal_handlers_disconnect_by_data(m_widget.get(), this);
        // The overlay is asked to remove the banner only if it still holds it, as it may already
        // have been taken out.
        if (m_overlay && gtk_widget_get_parent(m_widget.get()) == m_overlay.get())
            gtk_overlay_remove_overlay(GTK_OVERLAY(m_overlay.get()), m_widget.get());
    }
    m_widget.reset();
    m_overlay.reset();
    // Plain pointers to children of the box, which owns them, so they must not outlast it.
    m_inputRow = m_entry = m_sendButton = nullptr;
    m_inputAction.clear();
}

} // namespace calvento::gtk
