#pragma once

// What the path fuzzers share: a container under /tmp whose Documents and
// Library hold links that point inside, outside, nowhere and at themselves,
// the input's split into a directory identifier and a path, and the report
// of a path that got out.
//
// Input: the directory identifier, a NUL byte, the path (which may hold
// NULs); without a NUL the whole input is a path in DOCUMENTS.

#include "platform/Container.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

namespace calvento::fuzz {

namespace fs = std::filesystem;

struct LinkedContainer {
    fs::path top; // holds container/ and outside/
    std::shared_ptr<platform::Container> container;
};

inline const LinkedContainer& linkedContainer()
{
    static const LinkedContainer made = [] {
        char pattern[] = "/tmp/calvento-fuzz-XXXXXX";
        if (!mkdtemp(pattern))
            std::abort();
        LinkedContainer out;
        out.top = fs::canonical(pattern);
        auto root = out.top / "container";
        auto outside = out.top / "outside";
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
        fs::create_directory_symlink(out.top, root / "Library" / "up");
        out.container = std::make_shared<platform::Container>(root);
        return out;
    }();
    return made;
}

struct PathInput {
    std::string_view directory;
    std::string_view path;
};

inline PathInput splitInput(const uint8_t* data, size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto split = input.find('\0');
    if (split == std::string_view::npos)
        return { "DOCUMENTS", input };
    return { input.substr(0, split), input.substr(split + 1) };
}

// True when `path` is `base` or lies below it.
inline bool within(const fs::path& path, const fs::path& base)
{
    auto relative = path.lexically_relative(base);
    return !relative.empty() && *relative.begin() != "..";
}

[[noreturn]] inline void escaped(const PathInput& input, const std::string& reached)
{
    std::fprintf(stderr, "escaped: directory '%.*s' path '%.*s' -> %s\n", int(input.directory.size()), input.directory.data(),
        int(input.path.size()), input.path.data(), reached.c_str());
    std::abort();
}

} // namespace calvento::fuzz
