#pragma once

// "downloadFile": an HTTP download into one of the application's directories.
// It is its own path through the Filesystem service (own options, directory
// rules, messages and codes).

#include "bridge/Service.h"
#include "services/filesystem/FilesystemDependencies.h"

namespace calvento::filesystem {

void downloadFile(Service& service, const CallPtr& call, const FilesystemDependencies& dependencies);

} // namespace calvento::filesystem
