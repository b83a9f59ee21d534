#pragma once

// The sub-commands that hand an application to its users:
//   calvento install BUNDLE [--system]      (ports/distribution/DesktopInstall.h)
//   calvento uninstall BUNDLE [--system]
//   calvento package BUNDLE --deb OUT.deb   (ports/distribution/DebianPackage.h)
// None of them needs a display.

#include <optional>

namespace calvento::distribution {

// The exit status when argv names one of these commands; nothing otherwise.
std::optional<int> runDistributionCommand(int argc, char** argv);


} // namespace calvento::distribution
