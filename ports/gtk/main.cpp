// The calvento program. The desktop host (windows, the web view and the
// shell) is still being built; until it lands this entry point reports what
// the program will do and checks the bundle it is given.

#include "platform/Bundle.h"
#include "platform/Languages.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
    std::string command = argc > 1 ? argv[1] : "run";
    if (command == "--version") {
        std::printf("calvento %s\n", CALVENTO_VERSION);
        return 0;
    }
    if (command == "--help" || command == "-h") {
        std::printf("usage: calvento run [BUNDLE]\n");
        return 0;
    }
    std::filesystem::path bundlePath = argc > 2 ? argv[2] : std::filesystem::path(CALVENTO_SOURCE_DIR) / "bundle";
    auto bundle = calvento::platform::Bundle::open(bundlePath, calvento::platform::userLanguagesFromProcessEnvironment());
    if (!bundle.ok()) {
        std::fprintf(stderr, "calvento: %s\n", bundle.error().message.c_str());
        return 1;
    }
    std::printf("calvento %s: bundle \"%s\" (%s) is ready.\n", CALVENTO_VERSION, (*bundle)->displayName().c_str(),
        (*bundle)->identifier().c_str());
    std::printf("The desktop host (a GTK window showing the web layer in WebKit) is not built yet;\n"
                "the services and the bridge are exercised by the test suite for now.\n");
    return 0;
}
