#pragma once

// What the presenter asks of a controller it puts on screen. The presented
// controllers (the in-app browser, the share sheet) implement it; the
// presenter makes them, so they see this interface and not the presenter.

#include "platform/presentation/Presentation.h"

#include <gtk/gtk.h>

#include <optional>

namespace calvento::gtk {

class Presentable {
public:
    virtual ~Presentable() = default;
    // Built on first use, on the main thread.
    virtual GtkWidget* presentedWidget() = 0;
    // What should take the keyboard focus once shown.
    virtual GtkWidget* initialFocus() { return nullptr; }
};

// A presented widget's bounds in its own coordinates; none before it is built.
std::optional<platform::Rect> presentedBounds(GtkWidget* root);

} // namespace calvento::gtk
