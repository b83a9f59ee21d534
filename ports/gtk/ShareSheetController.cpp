/*
 * Shows a share sheet as GTK widgets and carries out the activity the user picks. The widget tree
 * is built on first request, and each activity button leads to perform(), which acts at once for
 * the clipboard, mail and browser, or opens a chooser through runChooser() for saving and opening
 * files. Success goes to finishWith(), while cancelling and failures go to end(). One chooser at
 * most is open at a time, tracked in m_dialog, and the sheet is insensitive meanwhile.
 */
#include "ports/gtk/ShareSheetController.h"
#include "ports/glib/Translations.h"

#include "platform/ResolveBeneath.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>

namespace calvento::gtk {

using glib::tr;

namespace {

constexpr const char* kDomain = "org.calvento.share";
constexpr int kActivitiesPerRow = 3;

// Carried by each activity button to its click handler. The sheet is not owned, so no click may
// arrive after it is gone.
struct ButtonData {
    ShareSheetController* sheet;
    std::string type;
};

} // namespace

ShareSheetController::ShareSheetController(std::vector<platform::ShareItem> items, GtkWindow* window,
    std::vector<std::filesystem::path> shareableFolders)
    : ShareSheet(std::move(items))
    , m_window(window)
    , m_shareableFolders(std::move(shareableFolders))
{
}

// Checks each shared file against the folders, and without any folders set lets them all through.
// On false the sheet has already ended with EACCES, so the caller must simply stop.
bool ShareSheetController::filesAreShareable()
{
    if (m_shareableFolders.empty())
        return true;
    for (auto& uri : platform::fileUrlsIn(items())) {
        auto file = GObjectPtr<GFile>::adopt(g_file_new_for_uri(uri.c_str()));
        std::unique_ptr<char, GFreeDeleter> path(g_file_get_path(file.get()));
        bool inside = false;
        // A URI with no local path stays outside and is refused.
        if (path) {
            // Links are followed beneath the folder: a link in the container
            // to a file elsewhere is elsewhere.
            for (auto& folder : m_shareableFolders) {
                if (platform::ResolveBeneath::inside(folder, path.get())) {
                    inside = true;
                    break;
                }
            }
        }
        if (!inside) {
            end(std::nullopt, false,
                Error { kDomain, EACCES, uri + " is outside the application's folders" });
            return false;
        }
    }
    return true;
}

ShareSheetController::~ShareSheetController()
{
    // GTK itself keeps a toplevel window alive until it is destroyed, so an open chooser would
    // otherwise stay on screen without its sheet.
    if (m_dialog)
        gtk_window_destroy(GTK_WINDOW(m_dialog));
}

std::optional<platform::Rect> ShareSheetController::viewBounds() const { return presentedBounds(m_root.get()); }

GtkWidget* ShareSheetController::presentedWidget()
{
    // Later calls return the same widget. The activities use m_root for the clipboard, the display
    // and sensitivity, so this has to run before perform().
    if (!m_root)
        build();
    return m_root.get();
}

void ShareSheetController::build()
{
    auto* root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    // A new widget's reference is floating; sinking it yields the full reference that adopt()
    // takes over.
    m_root = GObjectPtr<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(root)));
    gtk_widget_set_name(root, "calvento-share-sheet");
    gtk_accessible_update_property(GTK_ACCESSIBLE(root), GTK_ACCESSIBLE_PROPERTY_LABEL, tr("Share"), -1);
    gtk_widget_set_size_request(root, 380, -1);

    auto* inner = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_widget_set_margin_top(inner, 16);
    gtk_widget_set_margin_bottom(inner, 16);
    gtk_widget_set_margin_start(inner, 16);
    gtk_widget_set_margin_end(inner, 16);
    gtk_box_append(GTK_BOX(root), inner);

    auto* heading = gtk_label_new(subject() ? subject()->c_str() : tr("Share"));
    gtk_widget_add_css_class(heading, "title-3");
    gtk_label_set_ellipsize(GTK_LABEL(heading), PANGO_ELLIPSIZE_END);
    gtk_widget_set_halign(heading, GTK_ALIGN_START);
    gtk_box_append(GTK_BOX(inner), heading);

    // What is shared, one line each, as the user will recognise it.
    for (auto& item : items()) {
        std::string line = item.value;
        if (item.isFileUrl()) {
            auto file = GObjectPtr<GFile>::adopt(g_file_new_for_uri(item.value.c_str()));
            if (GCharPtr name { g_file_get_basename(file.get()) })
                line = name.get();
        }
        auto* label = gtk_label_new(line.empty() ? tr("(empty text)") : line.c_str());
        gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
        gtk_label_set_max_width_chars(GTK_LABEL(label), 48);
        gtk_widget_set_halign(label, GTK_ALIGN_START);
        gtk_widget_add_css_class(label, "dim-label");
        gtk_box_append(GTK_BOX(inner), label);
    }

    // The activities are plain buttons in a grid, three to a row: Tab moves
    // from one to the next and Return or Space activates the focused one.
    auto* buttons = gtk_grid_new();
    gtk_grid_set_column_homogeneous(GTK_GRID(buttons), TRUE);
    gtk_grid_set_column_spacing(GTK_GRID(buttons), 6);
    gtk_grid_set_row_spacing(GTK_GRID(buttons), 6);
    gtk_box_append(GTK_BOX(inner), buttons);
    int index = 0;
    for (auto& activity : activities()) {
        auto* button = gtk_button_new_with_label(tr(activity.title.c_str()));
        gtk_widget_set_name(button, activity.type.c_str());
        // The signal connection owns this data and deletes it when the handler is disconnected,
        // which happens at the latest when the button is finalized.
        auto* data = new ButtonData { this, activity.type };
        g_signal_connect_data(button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer p) {
            auto* d = static_cast<ButtonData*>(p);
            d->sheet->perform(d->type);
        }), data, [](gpointer p, GClosure*) { delete static_cast<ButtonData*>(p); }, GConnectFlags(0));
        // Fills row by row: index 4 gives column 4 % 3 = 1 and row 4 / 3 = 1, the middle of the
        // second row.
        gtk_grid_attach(GTK_GRID(buttons), button, index % kActivitiesPerRow, index / kActivitiesPerRow, 1, 1);
        ++index;
        if (!m_firstButton)
            m_firstButton = button;
    }

    auto* cancel = gtk_button_new_with_label(tr("Cancel"));
    // Cancelling ends the sheet without an error, which tells it apart from a failed activity.
    g_signal_connect(cancel, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
        static_cast<ShareSheetController*>(self)->end(std::nullopt, false, std::nullopt);
    }), this);
    gtk_box_append(GTK_BOX(inner), cancel);
}

void ShareSheetController::perform(const std::string& type)
{
    // m_dialog has room for one chooser; starting a second would lose track of the first.
    if (m_dialog)
        return;
    if (type == platform::activity::kCopyToPasteboard) {
        gdk_clipboard_set_text(gtk_widget_get_clipboard(m_root.get()), platform::clipboardTextFor(items()).c_str());
        finishWith(type);
    } else if (type == platform::activity::kMail) {
        launchUri(type, platform::mailtoUrlFor(subject(), items()));
    } else if (type == platform::activity::kOpenInBrowser) {
        // With no link among the items nothing happens and the sheet stays open.
        if (auto link = platform::firstLinkIn(items()))
            launchUri(type, *link);
    } else if (type == platform::activity::kSaveToFolder) {
        // The check comes before the chooser, so the user is not asked for a folder when the files
        // will be refused.
        if (filesAreShareable())
            saveToFolder();
    } else if (type == platform::activity::kOpenWithApplication) {
        if (filesAreShareable())
            openWithApplication();
    }
}

void ShareSheetController::fail(const GError* error)
{
    // Without a GError the result falls back to this sheet's own domain, code 0 and a general
    // message.
    Error e { error ? g_quark_to_string(error->domain) : kDomain, error ? error->code : 0,
        error ? error->message : "The activity failed" };
    end(std::nullopt, false, std::move(e));
}

void ShareSheetController::launchUri(const std::string& type, const std::string& uri)
{
    auto context = GObjectPtr<GdkAppLaunchContext>::adopt(gdk_display_get_app_launch_context(gtk_widget_get_display(m_root.get())));
    GErrorPtr error;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), G_APP_LAUNCH_CONTEXT(context.get()), error.out())) {
        fail(error.get());
        return;
    }
    // Success here means that the handler was launched, not that the mail was sent or the page
    // loaded.
    finishWith(type);
}

// Insensitivity extends to child widgets, so Cancel is blocked along with the activities.
void ShareSheetController::setBusy(bool busy) { gtk_widget_set_sensitive(m_root.get(), !busy); }

// Works in two steps: pick reads the answer while the dialog still exists and returns the work to
// do, which runs once the dialog is gone. An empty Chosen means no work. pick is called for
// cancelling responses too, so it must check the response itself.
void ShareSheetController::runChooser(GtkWidget* dialog, std::function<Chosen(GtkWidget*, int)> pick)
{
    m_dialog = dialog;
    setBusy(true);
    struct Context {
        ShareSheetController* sheet;
        // Expires with the sheet's m_alive, so a late response returns before touching the sheet
        // pointer.
        std::weak_ptr<int> alive;
        std::function<Chosen(GtkWidget*, int)> pick;
    };
    g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, int response, gpointer p) {
        auto* context = static_cast<Context*>(p);
        if (!context->alive.lock())
            return;
        auto* sheet = context->sheet;
        // The answer is read before the dialog (and this context with it) goes.
        auto chosen = context->pick(GTK_WIDGET(dialog), response);
        // Cleared before the dialog is destroyed, so the destructor cannot destroy it again and
        // perform() accepts activities once more.
        sheet->m_dialog = nullptr;
        gtk_window_destroy(GTK_WINDOW(dialog));
        sheet->setBusy(false);
        // Runs last because it may end the sheet; nothing below uses the sheet or the context, and
        // chosen is a local copy that outlives both.
        if (chosen)
            chosen(); // nothing chosen: back to the sheet, where the user may pick another activity
    }), new Context { this, m_alive, std::move(pick) }, [](gpointer p, GClosure*) { delete static_cast<Context*>(p); },
        GConnectFlags(0));
    gtk_widget_show(dialog);
}

void ShareSheetController::saveToFolder()
{
    GtkWidget* dialog = gtk_file_chooser_dialog_new(tr("Save to Folder"), m_window, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
        tr("_Cancel"), GTK_RESPONSE_CANCEL, tr("_Save"), GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    runChooser(dialog, [this](GtkWidget* dialog, int response) -> Chosen {
        if (response != GTK_RESPONSE_ACCEPT)
            return {};
        auto folder = GObjectPtr<GFile>::adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
        if (!folder)
            return {};
        // The closure holds the folder itself, since the dialog it came from is destroyed before
        // this runs.
        return [this, folder] {
            // Copies, never overwrites: a name already in the folder is an error.
            for (auto& uri : platform::fileUrlsIn(items())) {
                auto source = GObjectPtr<GFile>::adopt(g_file_new_for_uri(uri.c_str()));
                GCharPtr name(g_file_get_basename(source.get()));
                auto target = GObjectPtr<GFile>::adopt(g_file_get_child(folder.get(), name.get()));
                GErrorPtr error;
                // The copy is synchronous and stops at the first failure. If the second of three
                // names already exists, the first file stays copied, the third is not tried, and
                // the sheet ends with that error.
                if (!g_file_copy(source.get(), target.get(), G_FILE_COPY_NONE, nullptr, nullptr, nullptr, error.out())) {
                    fail(error.get());
                    return;
                }
            }
            finishWith(std::string(platform::activity::kSaveToFolder));
        };
    });
}

void ShareSheetController::openWithApplication()
{
    auto files = platform::fileUrlsIn(items());
    if (files.empty())
        return;
    auto first = GObjectPtr<GFile>::adopt(g_file_new_for_uri(files.front().c_str()));
    // Only the first file decides which applications the chooser offers, though all the files are
    // passed to the chosen one.
    runChooser(gtk_app_chooser_dialog_new(m_window, GTK_DIALOG_MODAL, first.get()),
        [this](GtkWidget* dialog, int response) -> Chosen {
            if (response != GTK_RESPONSE_OK)
                return {};
            auto app = GObjectPtr<GAppInfo>::adopt(gtk_app_chooser_get_app_info(GTK_APP_CHOOSER(dialog)));
            // Accepting with no application selected counts as no choice.
            if (!app)
                return {};
            return [this, app] {
                GList* list = nullptr;
                // g_list_append() returns the head, which changes from null on the first append,
                // so it must be stored. The list owns the new GFile objects.
                for (auto& uri : platform::fileUrlsIn(items()))
                    list = g_list_append(list, g_file_new_for_uri(uri.c_str()));
                GErrorPtr error;
                bool launched = g_app_info_launch(app.get(), list, nullptr, error.out());
                // Frees the list and its files before the result is examined, so both outcomes
                // release them.
                g_list_free_full(list, g_object_unref);
                if (!launched) {
                    fail(error.get());
                    return;
                }
                finishWith(std::string(platform::activity::kOpenWithApplication));
            };
        });
}

} // namespace calvento::gtk
