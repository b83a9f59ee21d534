#pragma once

// The GTK main loop is GLib's: the GTK port posts to the same main queue.

#include "ports/glib/MainQueue.h"

namespace calvento::gtk {
using glib::MainQueue;
} // namespace calvento::gtk
