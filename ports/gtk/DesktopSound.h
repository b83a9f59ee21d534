#pragma once

// What the sound player asks of the desktop: GTK's sound theme setting and
// GDK's bell.

#include "ports/gstreamer/GStreamerSoundPlayer.h"

#include <string>

namespace calvento::gtk {

// The desktop's sound theme; none without a display.
std::string desktopSoundTheme();

// Rings the display's bell; false without a display.
bool ringDesktopBell();

// A player on the desktop's output, with the desktop's theme and bell.
gstreamer::GStreamerSoundPlayer::Options desktopSoundOptions();

} // namespace calvento::gtk
