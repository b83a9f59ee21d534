/*
 * Copies the bundle's icon into a folder, adds that folder to the icon theme and names the icon as
 * the windows' default.
 */
#include "ports/gtk/WindowIcon.h"

#include <gtk/gtk.h>

namespace calvento::gtk {

namespace fs = std::filesystem;

void useBundleIconForWindows(const distribution::AppIdentity& identity, const fs::path& iconFolder)
{
    if (!identity.iconFile)
        return;
    // A theme looks up unthemed icons by file name in its search folders.
    std::error_code ec;
    // An error here is overwritten by the copy's, which fails itself if the folder is missing.
    fs::create_directories(iconFolder, ec);
    // Id "org.example.App" with extension "png" gives "org.example.App.png", found under the bare
    // id.
    auto target = iconFolder / (identity.applicationId + "." + identity.iconExtension());
    fs::copy_file(*identity.iconFile, target, fs::copy_options::overwrite_existing, ec);
    if (ec)
        return;
    if (auto* display = gdk_display_get_default()) {
        gtk_icon_theme_add_search_path(gtk_icon_theme_get_for_display(display), iconFolder.c_str());
        gtk_window_set_default_icon_name(identity.applicationId.c_str());
    }
}

} // namespace calvento::gtk
