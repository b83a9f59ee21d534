// Resolving a path against a base directory never yields a location outside
// that base, whatever the path and the directory identifier (input and
// container: LinkedContainer.h).

#include "fuzz/LinkedContainer.h"
#include "platform/net/Url.h"
#include "services/filesystem/Locations.h"

using namespace calvento;
using namespace calvento::fuzz;

namespace {

filesystem::Locator& locator()
{
    static filesystem::Locator made(linkedContainer().container);
    return made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto input = splitInput(data, size);
    auto searchPath = filesystem::searchPathFor(input.directory);
    if (!searchPath.base)
        return 0; // a raw path: not contained by design
    auto base = locator().baseUrl(*searchPath.base);
    auto location = locator().resolve(input.path, searchPath);
    if (!location)
        return 0;

    std::error_code ec;
    fs::path basePath = fs::weakly_canonical(base.fileSystemPath(), ec);
    fs::path target = location->fileSystemPath();
    // What the system reaches (links in the existing part followed) and what
    // the path says on its face must both stay inside.
    // A path the system refuses to look at (a component too long) reaches nothing.
    fs::path physical = fs::weakly_canonical(target, ec);
    bool ok = location->isFileUrl() && (ec || within(physical, basePath)) && within(target.lexically_normal(), basePath);
    if (!ok)
        escaped(input, location->absoluteString());
    return 0;
}
