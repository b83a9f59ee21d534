#pragma once

// The GTK port holds GObjects the way the GLib layer below it does.

#include "ports/glib/GObjectPtr.h"

namespace calvento::gtk {
using glib::GCharPtr;
using glib::GErrorPtr;
using glib::GFreeDeleter;
using glib::GObjectPtr;
using glib::GVariantPtr;
} // namespace calvento::gtk
