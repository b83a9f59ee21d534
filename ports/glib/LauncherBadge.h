#pragma once

// The application icon badge on the desktop's launcher: the Unity launcher
// entry protocol (com.canonical.Unity.LauncherEntry, signal Update with
// "count" and "count-visible"), which docks and panels on many desktops
// follow. A count of 0 hides the badge.

#include <gio/gio.h>

#include <cstdint>
#include <string>

namespace calvento::glib {

class LauncherBadge {
public:
    // desktopId: the application's desktop file name without ".desktop".
    explicit LauncherBadge(std::string desktopId) : m_desktopId(std::move(desktopId)) { }

    // Emits the update on the connection (nothing without one).
    void update(GDBusConnection* connection, int64_t count) const;

    std::string appUri() const { return "application://" + m_desktopId + ".desktop"; }
    // The object path the update is sent from; unique per application.
    std::string objectPath() const;

private:
    std::string m_desktopId;
};

} // namespace calvento::glib
