/*
 * Maps a bundle identifier to a container root and a directory kind to a path below that root;
 * directory() takes its path from pathOf() and creates it on disk before returning it.
 */
#include "platform/Container.h"

#include "platform/XdgDirectories.h"

namespace calvento::platform {

std::filesystem::path Container::defaultRoot(const std::string& bundleIdentifier)
{
    // Without a home the containers go to the temporary folder rather than nowhere.
    auto data = xdgBaseDirectory(XdgBaseDirectory::Data);
    if (!data)
        data = std::filesystem::temp_directory_path();
    // An empty identifier becomes "unidentified", so bundles without one share a container.
    return *data / "calvento" / "containers" / (bundleIdentifier.empty() ? "unidentified" : bundleIdentifier);
}

std::filesystem::path Container::pathOf(ContainerDirectory which) const
{
    switch (which) {
    case ContainerDirectory::Documents: return m_root / "Documents";
    case ContainerDirectory::Library: return m_root / "Library";
    case ContainerDirectory::Caches: return m_root / "Library" / "Caches";
    case ContainerDirectory::LibraryNoCloud: return m_root / "Library" / "NoCloud";
    case ContainerDirectory::Temporary: return m_root / "tmp";
    }
    return m_root;
}

std::filesystem::path Container::directory(ContainerDirectory which) const
{
    auto path = pathOf(which);
    std::lock_guard lock(m_mutex);
    std::error_code ec;
    // The overload with an error code keeps a filesystem failure from throwing; ec is then
    // dropped.
    std::filesystem::create_directories(path, ec);
    return path;
}

} // namespace calvento::platform
