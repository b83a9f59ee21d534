/*
 * Maps each kind of per-user folder to its environment variable and looks the folder up, first in
 * that variable and then under $HOME, without checking that it exists or creating it.
 */
#include "platform/XdgDirectories.h"

#include <cstdlib>
#include <string>

namespace calvento::platform {

std::string_view xdgVariable(XdgBaseDirectory which)
{
    switch (which) {
    case XdgBaseDirectory::Data: return "XDG_DATA_HOME";
    case XdgBaseDirectory::Config: return "XDG_CONFIG_HOME";
    case XdgBaseDirectory::State: return "XDG_STATE_HOME";
    }
    return {};
}

std::optional<std::filesystem::path> xdgBaseDirectory(XdgBaseDirectory which)
{
    // The copy into a std::string gives getenv the terminating null that a string_view does not
    // promise.
    if (const char* value = std::getenv(std::string(xdgVariable(which)).c_str()); value && *value == '/')
        return std::filesystem::path(value);
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset.
    if (!home || !*home)
        return std::nullopt;
    switch (which) {
    case XdgBaseDirectory::Data: return std::filesystem::path(home) / ".local" / "share";
    case XdgBaseDirectory::Config: return std::filesystem::path(home) / ".config";
    case XdgBaseDirectory::State: return std::filesystem::path(home) / ".local" / "state";
    }
    return std::nullopt;
}

} // namespace calvento::platform
