#pragma once

// The bundle's icon on the program's own windows.

#include "ports/distribution/AppIdentity.h"

#include <filesystem>

namespace calvento::gtk {

// Makes the bundle's icon the default icon of the program's windows: the
// icon, named after the application id, is put into a folder of icons that
// the display's icon theme searches. Needs GTK initialised.
void useBundleIconForWindows(const distribution::AppIdentity& identity, const std::filesystem::path& iconFolder);

} // namespace calvento::gtk
