// A download's destination never lies outside its base directory, nor is it
// the base itself, whatever the directory option and the path. The container
// holds links that point inside, outside, nowhere and at themselves.
//
// Input: the directory option, a NUL byte, the path (which may hold NULs).

#include "platform/Container.h"
#include "services/filesystem/DownloadDestination.h"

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
        fs::create_directory_symlink(root / "Library", root / "Documents" / "library");
        fs::create_directory_symlink(root / "Documents", root / "Library" / "Caches" / "docs");
        fs::create_directory_symlink(top, root / "Library" / "up");
        container = std::make_shared<platform::Container>(root);
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

bool strictlyWithin(const fs::path& p, const fs::path& base)
{
    auto rel = p.lexically_relative(base);
    return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

fs::path baseFor(std::string_view directory)
{
    auto& root = fixture().container->root();
    if (directory == "CACHE")
        return root / "Library" / "Caches";
    if (directory == "LIBRARY")
        return root / "Library";
    return root / "Documents";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto split = input.find('\0');
    std::string_view directory = split == std::string_view::npos ? std::string_view("DOCUMENTS") : input.substr(0, split);
    std::string_view path = split == std::string_view::npos ? input : input.substr(split + 1);

    auto& f = fixture();
    auto destination = filesystem::downloadDestination(*f.container, directory, path);
    if (!destination)
        return 0;
    fs::path base = baseFor(directory);
    std::error_code ec;
    // What the move would reach: links in the existing part followed.
    fs::path physical = fs::weakly_canonical(*destination, ec);
    bool ok = destination->find('\0') == std::string::npos && path.find('\0') == std::string_view::npos
        && strictlyWithin(fs::path(*destination).lexically_normal(), base) && (ec || strictlyWithin(physical, base));
    if (!ok) {
        std::fprintf(stderr, "escaped: directory '%.*s' path '%.*s' -> %s\n", int(directory.size()), directory.data(),
            int(path.size()), path.data(), destination->c_str());
        std::abort();
    }
    return 0;
}
