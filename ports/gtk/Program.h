#pragma once

// The calvento program: the command line and the GTK application, which
// builds the GTK port and hands it to the shell (App/Shell.h) that hosts
// the bridge and its services.
//
//   calvento run [BUNDLE] [--container DIR] [--url URL]
//   calvento open URL [BUNDLE] [--container DIR]
//
// One instance runs per bundle identifier (a GApplication whose id comes
// from it); a second `run` presents the running window and `open` hands its
// URL to the running instance, or starts one with the URL as launch URL.

#include "bridge/Bridge.h"
#include "App/RegisterServices.h"

#include <functional>
#include <string>

namespace calvento::gtk {

struct ProgramHooks {
    // Called after the shipped services are registered; test programs add
    // services of their own here.
    std::function<void(Bridge&, const ServiceDependencies&)> registerExtraServices;
    // Called after each scene callback with its name and whether the window
    // now holds the privacy cover (for tests that watch the shell).
    std::function<void(std::string_view callback, bool covered)> sceneCallback;
};

int runProgram(int argc, char** argv, const ProgramHooks& hooks = {});

} // namespace calvento::gtk
