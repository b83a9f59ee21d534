// The calvento program with the end-to-end probe service added, and a line
// on standard error after every scene callback telling whether the window
// is covered. Only the e2e tests run it.

#include "E2EProbe.h"
#include "ports/gtk/Program.h"

#include <cstdio>

int main(int argc, char** argv)
{
    calvento::gtk::ProgramHooks hooks;
    hooks.registerExtraServices = [](calvento::Bridge& bridge, const calvento::ServiceDependencies& services) {
        bridge.registerService(std::string(calvento::e2e::kProbeIdentifier),
            [container = services.filesystem.container](calvento::Bridge&) { return calvento::e2e::makeProbeService(container); });
    };
    hooks.sceneCallback = [](std::string_view callback, bool covered) {
        std::fprintf(stderr, "e2e-scene %.*s covered=%d\n", int(callback.size()), callback.data(), covered ? 1 : 0);
        std::fflush(stderr);
    };
    return calvento::gtk::runProgram(argc, argv, hooks);
}
