/*
 * Maps the first program argument to its command handler and passes on the remaining arguments
 * with the standard streams. A missing or unknown command gives nothing rather than an error
 * status, so the caller can tell it from a command that ran.
 */
#include "ports/distribution/DistributionCommands.h"

#include "ports/distribution/DebianPackage.h"
#include "ports/distribution/DesktopInstall.h"

#include <iostream>
#include <string>
#include <vector>

namespace calvento::distribution {

std::optional<int> runDistributionCommand(int argc, char** argv)
{
    if (argc < 2)
        return std::nullopt;
    std::string command = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "install")
        return runInstallCommand(args, std::cout, std::cerr);
    if (command == "uninstall")
        return runUninstallCommand(args, std::cout, std::cerr);
    if (command == "package")
        return runPackageCommand(args, std::cout, std::cerr);
    return std::nullopt;
}

} // namespace calvento::distribution
