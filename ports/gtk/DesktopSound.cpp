/*
 * Reads the desktop's sound theme and rings its bell through GTK, and hands both to the sound
 * player as functions.
 */
#include "ports/gtk/DesktopSound.h"
#include "ports/gtk/GObjectPtr.h"

#include <gtk/gtk.h>

namespace calvento::gtk {

std::string desktopSoundTheme()
{
    auto* settings = gtk_settings_get_default();
    if (!settings)
        return {};
    char* name = nullptr;
    g_object_get(settings, "gtk-sound-theme-name", &name, nullptr);
    // g_object_get returns a copy that the caller must free; an unset theme comes back null and
    // becomes an empty string.
    GCharPtr held(name);
    return held ? held.get() : "";
}

bool ringDesktopBell()
{
    auto* display = gdk_display_get_default();
    if (!display)
        return false;
    gdk_display_beep(display);
    return true;
}

gstreamer::GStreamerSoundPlayer::Options desktopSoundOptions()
{
    gstreamer::GStreamerSoundPlayer::Options options;
    options.desktopSoundTheme = desktopSoundTheme;
    options.bell = ringDesktopBell;
    return options;
}

} // namespace calvento::gtk
