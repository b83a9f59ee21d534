// A download's destination never lies outside its base directory, nor is it
// the base itself, whatever the directory option and the path (input and
// container: LinkedContainer.h).

#include "fuzz/LinkedContainer.h"
#include "services/filesystem/DownloadDestination.h"

using namespace calvento;
using namespace calvento::fuzz;

namespace {

bool strictlyWithin(const fs::path& p, const fs::path& base) { return within(p, base) && p.lexically_relative(base) != "."; }

fs::path baseFor(std::string_view directory)
{
    auto& root = linkedContainer().container->root();
    if (directory == "CACHE")
        return root / "Library" / "Caches";
    if (directory == "LIBRARY")
        return root / "Library";
    return root / "Documents";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto input = splitInput(data, size);
    auto destination = filesystem::downloadDestination(*linkedContainer().container, input.directory, input.path);
    if (!destination)
        return 0;
    fs::path base = baseFor(input.directory);
    std::error_code ec;
    // What the move would reach: links in the existing part followed.
    fs::path physical = fs::weakly_canonical(*destination, ec);
    bool ok = destination->find('\0') == std::string::npos && input.path.find('\0') == std::string_view::npos
        && strictlyWithin(fs::path(*destination).lexically_normal(), base) && (ec || strictlyWithin(physical, base));
    if (!ok)
        escaped(input, *destination);
    return 0;
}
