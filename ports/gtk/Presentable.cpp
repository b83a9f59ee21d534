/*
 * Reads the widget's current GTK allocation as a rectangle at the origin, nothing when it is null.
 */
#include "ports/gtk/Presentable.h"

namespace calvento::gtk {

std::optional<platform::Rect> presentedBounds(GtkWidget* root)
{
    if (!root)
        return std::nullopt;
    return platform::Rect { 0, 0, static_cast<double>(gtk_widget_get_width(root)), static_cast<double>(gtk_widget_get_height(root)) };
}

} // namespace calvento::gtk
