/*
 * Finds the program's own files by looking around the running executable first and falling back to
 * folders fixed at build time. A program in /opt/x/bin tries /opt/x/bin/locale, then
 * /opt/x/share/locale.
 */
#include "ports/distribution/InstallLayout.h"

#include <glib.h>

namespace calvento::distribution {

namespace fs = std::filesystem;

fs::path programPath()
{
    std::error_code ec;
    auto self = fs::read_symlink("/proc/self/exe", ec);
    // An unreadable link gives an empty path, whose parent is empty too; the lookups below test
    // for that, as their candidates would otherwise be relative to the current directory.
    return ec ? fs::path() : self;
}

fs::path programDirectory() { return programPath().parent_path(); }

fs::path webProcessExtensionsDirectory()
{
    // A set variable wins without any check that the folder exists.
    if (const char* dir = g_getenv("CALVENTO_WEBPROCESS_EXTENSIONS"))
        return dir;
    auto here = programDirectory();
    std::error_code ec;
    for (auto candidate : { here / kBesideExtensionsFolder, here.parent_path() / kInstalledExtensionsFolder }) {
        if (!here.empty() && fs::is_directory(candidate, ec))
            return candidate;
    }
    return CALVENTO_WEBPROCESS_EXTENSIONS_DIR;
}

fs::path localeDirectory()
{
    auto here = programDirectory();
    std::error_code ec;
    for (auto candidate : { here / kBesideLocaleFolder, here.parent_path() / kInstalledLocaleFolder }) {
        // The German catalogue stands for the whole set: a locale folder without it is passed
        // over.
        if (!here.empty() && fs::is_regular_file(candidate / "de" / "LC_MESSAGES" / "calvento.mo", ec))
            return candidate;
    }
    return CALVENTO_LOCALE_DIR;
}

fs::path defaultBundle()
{
    auto here = programDirectory();
    std::error_code ec;
    if (auto installed = here.parent_path() / kInstalledShareFolder / "bundle";
        !here.empty() && fs::is_regular_file(installed / "Info.plist", ec))
        return installed;
    return fs::path(CALVENTO_SOURCE_DIR) / "bundle";
}

} // namespace calvento::distribution
