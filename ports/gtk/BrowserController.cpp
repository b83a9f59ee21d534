#include "ports/gtk/BrowserController.h"
#include "ports/glib/Translations.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace calvento::gtk {

using glib::tr;

namespace {

// Asks with the desktop's file chooser (the portal's when sandboxed) where a
// download goes; cancelled, the download stops before writing anything.
gboolean askWhereToSave(WebKitDownload* download, char* suggested, gpointer)
{
    GtkWindow* parent = nullptr;
    if (auto* view = webkit_download_get_web_view(download))
        if (auto* root = gtk_widget_get_root(GTK_WIDGET(view)); GTK_IS_WINDOW(root))
            parent = GTK_WINDOW(root);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    // GtkFileDialog needs GTK 4.10; Debian 12 has 4.8.
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(tr("Save File"), parent,
        GTK_FILE_CHOOSER_ACTION_SAVE, tr("_Save"), tr("_Cancel"));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    if (suggested && *suggested)
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), suggested);
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
        // The download's reference was taken for this answer, and the
        // chooser's own is let go with it.
        auto download = GObjectPtr<WebKitDownload>::adopt(static_cast<WebKitDownload*>(data));
        auto chooser = GObjectPtr<GtkNativeDialog>::adopt(dialog);
        auto file = GObjectPtr<GFile>::adopt(
            response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)) : nullptr);
        GCharPtr path(file ? g_file_get_path(file.get()) : nullptr);
        if (path) {
            // The chooser has asked before replacing a file.
            webkit_download_set_allow_overwrite(download.get(), TRUE);
            webkit_download_set_destination(download.get(), path.get());
        } else {
            webkit_download_cancel(download.get());
        }
    }), g_object_ref(download));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    G_GNUC_END_IGNORE_DEPRECATIONS
    return TRUE;
}

// The picture carries no text, so one label serves as tooltip and as the name a screen reader
// speaks.
GtkWidget* iconButton(const char* icon, const char* label)
{
    auto* button = gtk_button_new_from_icon_name(icon);
    gtk_widget_set_tooltip_text(button, label);
    gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, label, -1);
    return button;
}

// The provider joins this one widget's style context, so its rules do not reach children or other
// widgets. The context holds its own reference, which lets the local one go at return.
void addStyle(GtkWidget* widget, const char* css)
{
    auto provider = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(provider.get(), css, -1);
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider.get()),
        GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

} // namespace

BrowserController::~BrowserController()
{
    if (m_webView) {
        g_signal_handlers_disconnect_by_data(m_webView, this);
        webkit_web_view_stop_loading(m_webView);
    }
    if (m_done)
        g_signal_handlers_disconnect_by_data(m_done, this);
    if (m_back)
        g_signal_handlers_disconnect_by_data(m_back, this);
    if (m_forward)
        g_signal_handlers_disconnect_by_data(m_forward, this);
    if (m_keys)
        g_signal_handlers_disconnect_by_data(m_keys, this);
}

std::optional<platform::Rect> BrowserController::viewBounds() const { return presentedBounds(m_root.get()); }

// Later calls return the same tree, so page and history survive being presented again. The caller
// borrows the pointer; m_root keeps the reference.
GtkWidget* BrowserController::presentedWidget()
{
    if (!m_root)
        build();
    return m_root.get();
}

void BrowserController::build()
{
    auto* root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    m_root = GObjectPtr<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(root)));
    gtk_widget_set_name(root, "calvento-browser");
    gtk_accessible_update_property(GTK_ACCESSIBLE(root), GTK_ACCESSIBLE_PROPERTY_LABEL, tr("In-app browser"), -1);

    m_toolbar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_add_css_class(m_toolbar, "toolbar");
    gtk_widget_add_css_class(m_toolbar, "calvento-browser-toolbar");
    m_done = gtk_button_new_with_label(tr("Done"));
    gtk_widget_add_css_class(m_done, "suggested-action");
    m_back = iconButton("go-previous-symbolic", tr("Back"));
    m_forward = iconButton("go-next-symbolic", tr("Forward"));
    gtk_widget_set_sensitive(m_back, FALSE);
    gtk_widget_set_sensitive(m_forward, FALSE);

    auto* heading = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_hexpand(heading, TRUE);
    m_title = gtk_label_new("");
    gtk_label_set_ellipsize(GTK_LABEL(m_title), PANGO_ELLIPSIZE_END);
    gtk_widget_add_css_class(m_title, "heading");
    m_address = gtk_label_new(url().c_str());
    gtk_label_set_ellipsize(GTK_LABEL(m_address), PANGO_ELLIPSIZE_MIDDLE);
    gtk_widget_add_css_class(m_address, "caption");
    gtk_widget_add_css_class(m_address, "dim-label");
    gtk_box_append(GTK_BOX(heading), m_title);
    gtk_box_append(GTK_BOX(heading), m_address);

    gtk_box_append(GTK_BOX(m_toolbar), m_done);
    gtk_box_append(GTK_BOX(m_toolbar), heading);
    gtk_box_append(GTK_BOX(m_toolbar), m_back);
    gtk_box_append(GTK_BOX(m_toolbar), m_forward);
    gtk_box_append(GTK_BOX(root), m_toolbar);

    // Its own ephemeral session: nothing of the web layer's cookies or storage
    // is visible to the page, and nothing the page stores outlives the browser.
    m_session = GObjectPtr<WebKitNetworkSession>::adopt(webkit_network_session_new_ephemeral());
    // A browser's downloads: the user says where each goes, or nothing is
    // written.
    g_signal_connect(m_session.get(), "download-started",
        G_CALLBACK(+[](WebKitNetworkSession*, WebKitDownload* download, gpointer) {
            g_signal_connect(download, "decide-destination", G_CALLBACK(askWhereToSave), nullptr);
        }),
        nullptr);
    m_webView = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", m_session.get(), nullptr));
    gtk_widget_set_vexpand(GTK_WIDGET(m_webView), TRUE);
    gtk_widget_set_hexpand(GTK_WIDGET(m_webView), TRUE);
    gtk_box_append(GTK_BOX(root), GTK_WIDGET(m_webView));

    g_signal_connect(m_done, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
        static_cast<BrowserController*>(self)->reportDone();
    }), this);
    g_signal_connect(m_back, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
        webkit_web_view_go_back(static_cast<BrowserController*>(self)->m_webView);
    }), this);
    g_signal_connect(m_forward, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
        webkit_web_view_go_forward(static_cast<BrowserController*>(self)->m_webView);
    }), this);
    g_signal_connect(m_webView, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
        static_cast<BrowserController*>(self)->loadChanged(event);
    }), this);
    g_signal_connect(m_webView, "load-failed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer self) -> gboolean {
        static_cast<BrowserController*>(self)->m_loadFailed = true;
        return FALSE; // WebKit shows its error page
    }), this);
    // A link that asks for a new window opens here: the browser has one page.
    g_signal_connect(m_webView, "create", G_CALLBACK(+[](WebKitWebView* view, WebKitNavigationAction* action, gpointer) -> GtkWidget* {
        if (auto* request = webkit_navigation_action_get_request(action))
            if (const char* uri = webkit_uri_request_get_uri(request))
                webkit_web_view_load_uri(view, uri);
        return nullptr;
    }), this);
    g_signal_connect(m_webView, "notify::title", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
        static_cast<BrowserController*>(self)->update();
    }), this);
    g_signal_connect(m_webView, "notify::uri", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
        static_cast<BrowserController*>(self)->update();
    }), this);

    // Escape closes the browser as Done does, unless the page took the key
    // for itself (the bubble phase hears only what the page left alone). A
    // popover's Escape is the presenter's, before this.
    auto* keys = gtk_event_controller_key_new();
    g_signal_connect(keys, "key-pressed",
        G_CALLBACK(+[](GtkEventControllerKey*, guint keyval, guint, GdkModifierType state, gpointer self) -> gboolean {
            if (keyval != GDK_KEY_Escape || (state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_ALT_MASK)))
                return FALSE;
            static_cast<BrowserController*>(self)->reportDone();
            return TRUE;
        }),
        this);
    gtk_widget_add_controller(root, keys);
    m_keys = keys;

    applyTint();
    webkit_web_view_load_uri(m_webView, url().c_str());
}

void BrowserController::applyTint()
{
    // Without a preferred tint the theme's own colours stay.
    auto tint = preferredBarTintColor();
    if (!tint)
        return;
    // The foreground is black or white, whichever stands out more from the
    // tint (WCAG relative luminance; either reaches 4.58:1 at worst).
    auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    double luminance = 0.2126 * linear(tint->red) + 0.7152 * linear(tint->green) + 0.0722 * linear(tint->blue);
    // For a mid grey of 0.5 in each channel the luminance is about 0.214: black gives 0.264 / 0.05
    // = 5.28, white 1.05 / 0.264 = 3.98, so black is chosen.
    const char* text = (luminance + 0.05) / 0.05 > 1.05 / (luminance + 0.05) ? "black" : "white";
    char css[256];
    std::snprintf(css, sizeof css,
        ".calvento-browser-toolbar { background: rgba(%d,%d,%d,%.3f); color: %s; padding: 6px; }",
        static_cast<int>(tint->red * 255 + 0.5), static_cast<int>(tint->green * 255 + 0.5), static_cast<int>(tint->blue * 255 + 0.5),
        tint->alpha, text);
    addStyle(m_toolbar, css);
    // A widget's own style reaches no child, and the theme colours buttons
    // for its own background: Back and Forward take the foreground
    // themselves, a clear step fainter when disabled.
    std::snprintf(css, sizeof css, "button { color: %s; } button:disabled { color: alpha(%s, 0.4); filter: none; }", text,
        text);
    addStyle(m_back, css);
    addStyle(m_forward, css);
}

void BrowserController::update()
{
    const char* title = webkit_web_view_get_title(m_webView);
    const char* uri = webkit_web_view_get_uri(m_webView);
    gtk_label_set_text(GTK_LABEL(m_title), title ? title : "");
    gtk_label_set_text(GTK_LABEL(m_address), uri ? uri : url().c_str());
    bool back = webkit_web_view_can_go_back(m_webView);
    bool forward = webkit_web_view_can_go_forward(m_webView);
    // A button that cannot be used any more would take the keyboard's focus
    // with it: it passes to the other one, or to Done.
    GtkWidget* focused = gtk_widget_has_focus(m_back) ? m_back : gtk_widget_has_focus(m_forward) ? m_forward : nullptr;
    gtk_widget_set_sensitive(m_back, back);
    gtk_widget_set_sensitive(m_forward, forward);
    if (focused && !gtk_widget_get_sensitive(focused)) {
        GtkWidget* other = focused == m_back ? m_forward : m_back;
        gtk_widget_grab_focus(gtk_widget_get_sensitive(other) ? other : m_done);
    }
}

void BrowserController::loadChanged(WebKitLoadEvent event)
{
    update();
    // Cleared at each start, so one failed load does not mark the next one as failed.
    if (event == WEBKIT_LOAD_STARTED)
        m_loadFailed = false;
    if (event == WEBKIT_LOAD_FINISHED)
        reportLoadEnded(!m_loadFailed);
}

} // namespace calvento::gtk
