#pragma once

// The application's per-user directories, in a container folder per bundle
// identifier: Documents, Library, Library/Caches, Library/NoCloud and tmp.
// Each is created on first use. Default root:
// $XDG_DATA_HOME/calvento/containers/<bundle identifier> (XDG_DATA_HOME
// defaulting to ~/.local/share); `calvento run --container DIR` and tests
// give their own root.

#include <filesystem>
#include <mutex>
#include <string>

namespace calvento::platform {

enum class ContainerDirectory { Documents, Library, Caches, LibraryNoCloud, Temporary };

class Container {
public:
    explicit Container(std::filesystem::path root) : m_root(std::move(root)) { }

    static std::filesystem::path defaultRoot(const std::string& bundleIdentifier);

    const std::filesystem::path& root() const { return m_root; }
    // The directory's absolute path, created (with its parents) if missing.
    // Creation failures are not reported here: the operation that then uses
    // the directory reports its own failure.
    std::filesystem::path directory(ContainerDirectory which) const;
    // The path without creating anything.
    std::filesystem::path pathOf(ContainerDirectory which) const;

private:
    std::filesystem::path m_root;
    mutable std::mutex m_mutex;
};

} // namespace calvento::platform
