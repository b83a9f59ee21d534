#pragma once

// Where "downloadFile" stores what it fetched: its own directory rule (only
// "CACHE" and "LIBRARY" are recognised, everything else is Documents) and a
// destination that stays strictly inside that base directory.

#include "platform/Container.h"
#include "platform/ResolveBeneath.h"
#include "platform/net/Url.h"

#include <optional>
#include <string>
#include <string_view>

namespace calvento::filesystem {

struct Destination {
    platform::Url url;
    platform::ResolveBeneath base;
    std::string relative; // beneath the base
};

// The base directory with `path` appended. The destination has to stay
// strictly inside the base: ".." segments or symbolic links that lead out of
// it (or a path naming the base itself) would have the download replace
// something the caller never meant to reach. Links are followed even when
// dangling: what they point at is what the move would reach.
std::optional<Destination> destinationFor(const platform::Container& container, std::string_view directory, std::string_view path);

// The file-system path a download with these options would reach, links
// resolved; nothing when the path is refused.
std::optional<std::string> downloadDestination(const platform::Container& container, std::string_view directory, std::string_view path);

} // namespace calvento::filesystem
