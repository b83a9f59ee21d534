#pragma once

// Who an application is to the desktop, read from its bundle: the
// application id (the GApplication id, the program name and so the window's
// WM_CLASS, the name of its desktop entry and of its icon), the name shown,
// the icon file inside the bundle (CFBundleIconFile, PNG or SVG) and the URL
// schemes it handles (CFBundleURLTypes).

#include "platform/Bundle.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace calvento::distribution {

struct AppIdentity {
    std::string bundleIdentifier;
    std::string applicationId;
    std::string displayName;
    std::optional<std::filesystem::path> iconFile;
    std::vector<std::string> schemes;

    static AppIdentity of(const platform::Bundle& bundle);

    // The desktop entry that `calvento install` writes and notifications name.
    std::string desktopFileName() const { return applicationId + ".desktop"; }
    // The icon file as a file URI; empty without an icon.
    std::string iconUri() const;
    // "png" or "svg" when there is an icon.
    std::string iconExtension() const;
};

// The icon file named by CFBundleIconFile: a bundle-relative name, with or
// without its extension (".png" is tried before ".svg"). Only a PNG or SVG
// file that stays inside the bundle, links followed, counts.
std::optional<std::filesystem::path> bundleIconFile(const platform::Bundle& bundle);

// The pixel width and height of a PNG file, from its header.
std::optional<std::pair<int, int>> pngSize(const std::filesystem::path& file);

} // namespace calvento::distribution
