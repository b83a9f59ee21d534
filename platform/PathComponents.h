#pragma once

// A path's names between its slashes, for the walks that resolve a path one
// component at a time (ResolveBeneath, canonicalFilePath).

#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace calvento::platform {

// The components in order. Empty ones (from "//" and a leading or trailing
// "/") are left out; "." and ".." are kept for the walk to interpret.
std::vector<std::string> splitPathComponents(std::string_view path);

// Puts the components of `path` in front of those still to be walked, as a
// walk does with the path it starts from and with a link's target.
void prependPathComponents(std::deque<std::string>& pending, std::string_view path);

} // namespace calvento::platform
