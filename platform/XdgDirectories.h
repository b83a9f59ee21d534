#pragma once

// The per-user base directories of the XDG Base Directory layout. Each
// caller decides what to do when there is none (a fallback of its own or an
// error), so the lookup itself only says where the folder is.

#include <filesystem>
#include <optional>
#include <string_view>

namespace calvento::platform {

enum class XdgBaseDirectory { Data, Config, State };

// "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME".
std::string_view xdgVariable(XdgBaseDirectory which);

// $XDG_..._HOME when it is an absolute path (a relative one is ignored, as the
// layout says), else its default under $HOME (~/.local/share, ~/.config,
// ~/.local/state); none when HOME is not set either.
std::optional<std::filesystem::path> xdgBaseDirectory(XdgBaseDirectory which);

} // namespace calvento::platform
