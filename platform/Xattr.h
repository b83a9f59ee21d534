#pragma once

// Extended attributes that stand in for the platform's resource values.

#include <filesystem>

namespace calvento::platform {

// The freedesktop "user.xdg.robots.backup" attribute set to "false": backup
// tools that honour it leave the item out. Returns false when the attribute
// could not be set (no such item, or a file system without user attributes);
// callers that treat the mark as best effort ignore that.
bool setExcludedFromBackup(const std::filesystem::path& path);

// True when the item carries the mark.
bool isExcludedFromBackup(const std::filesystem::path& path);

} // namespace calvento::platform
