/*
 * Broadcasts a count for one application as a D-Bus signal; the sender path is a hash of the same
 * desktop-entry URI that the signal carries.
 */
#include "ports/glib/LauncherBadge.h"

#include <glib.h>

namespace calvento::glib {

std::string LauncherBadge::objectPath() const
{
    // An object path element allows only [A-Za-z0-9_]; the hash keeps ids apart.
    return "/com/canonical/unity/launcherentry/" + std::to_string(g_str_hash(appUri().c_str()));
}

void LauncherBadge::update(GDBusConnection* connection, int64_t count) const
{
    if (!connection)
        return;
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count));
    // Zero and negative counts both send count-visible as false.
    g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count > 0));
    auto uri = appUri();
    auto path = objectPath();
    // The null destination makes it a broadcast; g_variant_new consumes the builder.
    g_dbus_connection_emit_signal(connection, nullptr, path.c_str(), "com.canonical.Unity.LauncherEntry", "Update",
        g_variant_new("(sa{sv})", uri.c_str(), &properties), nullptr);
}

} // namespace calvento::glib
