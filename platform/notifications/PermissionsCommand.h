#pragma once

// `calvento permissions BUNDLE notifications grant|deny|provisional|reset`:
// sets the stored notification authorization of an application, the way a
// device's privacy settings do. BUNDLE is a bundle folder (its identifier is
// read from Info.plist) or a bundle identifier. Works on the store while the
// application is not running; a running one keeps its own state until it
// restarts.

#include <iosfwd>
#include <string>
#include <vector>

namespace calvento::platform {

// args: what follows "permissions". Returns the process exit status.
int runPermissionsCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace calvento::platform
