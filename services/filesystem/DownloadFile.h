#pragma once

// "downloadFile": an HTTP download into one of the application's directories.
// It is its own path through the Filesystem service (own options, directory
// rules, messages and codes).

#include "bridge/Service.h"
#include "platform/Environment.h"

#include <optional>
#include <string>
#include <string_view>

namespace calvento::filesystem {

void downloadFile(Service& service, const CallPtr& call, const platform::Environment& environment);

// Where a download with these `directory` and `path` options would be
// stored: the file-system path beneath the base directory, links resolved;
// nothing when the path is refused.
std::optional<std::string> downloadDestination(const platform::Container& container, std::string_view directory, std::string_view path);

} // namespace calvento::filesystem
