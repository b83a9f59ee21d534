#include "services/filesystem/DownloadDestination.h"

namespace calvento::filesystem {

namespace fs = std::filesystem;
using platform::ContainerDirectory;
using platform::Url;

namespace {

// Only two identifiers are recognised here, exactly; everything else is Documents.
ContainerDirectory baseDirectoryFor(std::string_view directory)
{
    if (directory == "CACHE")
        return ContainerDirectory::Caches;
    if (directory == "LIBRARY")
        return ContainerDirectory::Library;
    return ContainerDirectory::Documents;
}

} // namespace

std::optional<Destination> destinationFor(const platform::Container& container, std::string_view directory, std::string_view path)
{
    if (platform::ResolveBeneath::hasNul(path))
        return std::nullopt;
    fs::path basePath = container.directory(baseDirectoryFor(directory));
    // The path goes below the base as it is written, without the empty
    // names a leading or doubled "/" would put into the answer's URL.
    std::string below;
    for (char c : path)
        if (c != '/' || (!below.empty() && below.back() != '/'))
            below += c;
    Url url = Url::fileUrl(basePath.string(), Url::DirectoryHint::IsDirectory).appendingPathComponent(below);
    auto base = platform::ResolveBeneath::open(basePath);
    if (!base.ok())
        return std::nullopt;
    auto relative = base->relativeOf(url.fileSystemPath());
    if (!relative)
        return std::nullopt;
    auto located = base->locate(*relative);
    if (!located.ok() || located->reached().empty())
        return std::nullopt;
    return Destination { std::move(url), std::move(base).value(), std::move(*relative) };
}


std::optional<std::string> downloadDestination(const platform::Container& container, std::string_view directory, std::string_view path)
{
    auto destination = destinationFor(container, directory, path);
    if (!destination)
        return std::nullopt;
    auto located = destination->base.locate(destination->relative);
    if (!located.ok())
        return std::nullopt;
    return destination->base.basePath() + "/" + located->reached();
}

} // namespace calvento::filesystem
