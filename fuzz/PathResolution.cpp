// Resolving a path against a base directory never yields a location outside
// that base, whatever the path and the directory identifier. The container
// holds links that point inside, outside, nowhere and at themselves.
//
// Input: the directory identifier, a NUL byte, the path.

#include "platform/Container.h"
#include "platform/net/Url.h"
#include "services/filesystem/Locations.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace fs = std::filesystem;
using namespace calvento;

namespace {

struct Fixture {
    fs::path top;
    std::shared_ptr<platform::Container> container;
    std::unique_ptr<filesystem::Locator> locator;

    Fixture()
    {
        char pattern[] = "/tmp/calvento-fuzz-XXXXXX";
        if (!mkdtemp(pattern))
            std::abort();
        top = fs::canonical(pattern);
        auto root = top / "container";
        auto outside = top / "outside";
        fs::create_directories(root / "Documents" / "sub" / "deeper");
        fs::create_directories(root / "Library" / "Caches");
        fs::create_directories(outside / "inner");
        fs::create_directory_symlink(root / "Documents" / "sub", root / "Documents" / "in");
        fs::create_directory_symlink(outside, root / "Documents" / "out");
        fs::create_directory_symlink(outside / "inner", root / "Documents" / "sub" / "deep");
        fs::create_symlink("../../../outside", root / "Documents" / "sub" / "rel");
        fs::create_symlink(outside / "nothing", root / "Documents" / "dangling");
        fs::create_symlink("loop", root / "Documents" / "loop");
        fs::create_directory_symlink(root / "Documents", root / "Library" / "Caches" / "docs");
        fs::create_directory_symlink(top, root / "Library" / "up");
        container = std::make_shared<platform::Container>(root);
        locator = std::make_unique<filesystem::Locator>(container);
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

bool within(const fs::path& p, const fs::path& base)
{
    auto rel = p.lexically_relative(base);
    return !rel.empty() && *rel.begin() != "..";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto split = input.find('\0');
    std::string_view directory = split == std::string_view::npos ? std::string_view("DOCUMENTS") : input.substr(0, split);
    std::string_view path = split == std::string_view::npos ? input : input.substr(split + 1);

    auto searchPath = filesystem::searchPathFor(directory);
    if (!searchPath.base)
        return 0; // a raw path: not contained by design
    auto& f = fixture();
    auto base = f.locator->baseUrl(*searchPath.base);
    auto location = f.locator->resolve(path, searchPath);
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
    if (!ok) {
        std::fprintf(stderr, "escaped: directory '%.*s' path '%.*s' -> %s\n", int(directory.size()), directory.data(),
            int(path.size()), path.data(), location->absoluteString().c_str());
        std::abort();
    }
    return 0;
}
