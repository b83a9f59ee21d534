#pragma once

// A Debian package of one application and this shell:
//
//   calvento package BUNDLE --deb OUT.deb [--maintainer "NAME <EMAIL>"]
//
// It holds the program and its web process extension (usr/lib/<package>),
// the bundle (usr/share/<package>/bundle), a launcher named after the
// application (usr/bin/<name>), the desktop entry, the icon, a copyright
// file and a changelog. Depends: is computed from the shared libraries the
// program and its extension load (dpkg-shlibdeps). The package is
// <package> = the bundle identifier as a Debian package name. Every field
// of the control file is one line: a bundle's text that would break one is
// folded (the description) or refused (the maintainer).

#include "base/Result.h"
#include "ports/distribution/AppIdentity.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace calvento::distribution {

// "com.Example.My_App" -> "com.example.my-app"; empty when nothing usable is left.
std::string debianPackageName(const std::string& bundleIdentifier);
// "My Notes!" -> "my-notes"; the launcher's command name. Empty when
// nothing usable is left, or for a name of the shell's own programs
// ("calvento", "calvento-agent"), which a shell installed in /usr has.
std::string launcherName(const std::string& displayName);
// A Debian version from CFBundleShortVersionString and CFBundleVersion:
// "1.2" and "7" give "1.2+7"; a version must start with a digit.
std::string debianVersion(const std::string& shortVersion, const std::string& build);

// The bundle's Info.plist key that names the package's maintainer.
inline constexpr const char* kMaintainerKey = "CalventoMaintainer";

// Where the maintainer comes from, first found first: --maintainer, the
// bundle's key, DEBFULLNAME and DEBEMAIL (DEBEMAIL may hold "NAME <EMAIL>"
// itself), then git's user.name and user.email.
struct MaintainerSources {
    std::string option;
    std::string bundleKey;
    std::string debFullName;
    std::string debEmail;
    std::string gitName;
    std::string gitEmail;
};
std::optional<std::string> maintainerFrom(const MaintainerSources& sources);
// "NAME <EMAIL>" on one line.
Result<void> checkMaintainer(const std::string& maintainer);

struct DebianControl {
    std::string package;
    std::string version;
    std::string architecture;
    std::string maintainer;
    std::string depends;
    std::string synopsis;
    std::string description;
    long installedSizeKiB { 0 };

    // The control file, or the field that cannot be written.
    Result<std::string> text() const;
};

int runPackageCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace calvento::distribution
