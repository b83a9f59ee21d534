#pragma once

// The share sheet on the desktop: the items, then one button per activity
// that fits them, and Cancel. Copy puts the items on the clipboard; mail and
// the link open with the desktop's default handlers; the files are saved to
// a folder the user picks or opened with an application the user picks.

#include "platform/presentation/ShareSheet.h"
#include "ports/gtk/GObjectPtr.h"
#include "ports/gtk/Presentable.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <vector>

namespace calvento::gtk {

class ShareSheetController final : public platform::ShareSheet, public Presentable {
public:
    ShareSheetController(std::vector<platform::ShareItem> items, GtkWindow* window,
        std::vector<std::filesystem::path> shareableFolders = {});
    ~ShareSheetController() override;

    GtkWidget* presentedWidget() override;
    GtkWidget* initialFocus() override { return m_firstButton; }
    std::optional<platform::Rect> viewBounds() const override;

private:
    void build();
    void perform(const std::string& type);
    void launchUri(const std::string& type, const std::string& uri);
    void saveToFolder();
    void openWithApplication();
    // Shows a chooser dialog over the sheet, which stays inert meanwhile.
    // `pick` reads the answer from the dialog and gives what to do with it
    // once the dialog has gone; nothing leaves the sheet up.
    using Chosen = std::function<void()>;
    void runChooser(GtkWidget* dialog, std::function<Chosen(GtkWidget*, int)> pick);
    void finishWith(const std::string& type) { end(type, true, std::nullopt); }
    // Ends the activity with the error (none: a failure GLib did not explain).
    void fail(const GError* error);
    void setBusy(bool busy);
    // Fails the sheet and returns false when a file lies outside the shareable folders.
    bool filesAreShareable();

    GtkWindow* m_window; // the presenting window; outlives the sheet on screen
    std::vector<std::filesystem::path> m_shareableFolders;
    GObjectPtr<GtkWidget> m_root;
    GtkWidget* m_firstButton { nullptr };
    GtkWidget* m_dialog { nullptr }; // a chooser dialog while one is open
    std::shared_ptr<int> m_alive { std::make_shared<int>(0) };
};

} // namespace calvento::gtk
