#pragma once

// Where the program finds what it ships with. An installed program finds
// its files relative to itself (PREFIX/bin/calvento with
// PREFIX/lib/calvento/webprocess-extensions and PREFIX/share/calvento), and a
// packaged one keeps them beside it; a program run from the build tree
// falls back to the build and source folders it was built from.

#include <filesystem>
#include <optional>

namespace calvento::distribution {

// The folder of the running program (from /proc/self/exe).
std::filesystem::path programDirectory();
std::filesystem::path programPath();

// The folder that holds the web process extension, or none. The
// CALVENTO_WEBPROCESS_EXTENSIONS environment variable names another one.
std::filesystem::path webProcessExtensionsDirectory();

// The bundle `calvento run` shows when it is given none.
std::filesystem::path defaultBundle();

// The folder of the shell's translation catalogues (LANG/LC_MESSAGES/calvento.mo).
std::filesystem::path localeDirectory();

// The files that sit relative to an installed program, by install folder.
inline constexpr const char* kInstalledExtensionsFolder = "lib/calvento/webprocess-extensions";
inline constexpr const char* kInstalledShareFolder = "share/calvento";
inline constexpr const char* kInstalledLocaleFolder = "share/locale";
// A packaged program keeps its extension folder beside it.
inline constexpr const char* kBesideExtensionsFolder = "webprocess-extensions";
inline constexpr const char* kBesideLocaleFolder = "locale";

} // namespace calvento::distribution
