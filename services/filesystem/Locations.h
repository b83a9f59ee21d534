#pragma once

// From a path and a directory identifier to a location: the search path of a
// call, the base directories in the application's container, raw paths and
// URLs, normalisation and the containment check.

#include "platform/Container.h"
#include "platform/net/Url.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace calvento::filesystem {

using platform::ContainerDirectory;
using platform::Url;

// Where a call's path is taken from: a base directory, or none (a raw path).
struct SearchPath {
    std::optional<ContainerDirectory> base;
    friend bool operator==(const SearchPath&, const SearchPath&) = default;
};

// One of the nine identifiers ("DOCUMENTS", "DATA", ... "TEMPORARY"), or nothing.
std::optional<ContainerDirectory> recognisedDirectory(std::string_view identifier);
// `directory`: absent or empty gives a raw path, a recognised identifier its
// directory, any other text the Documents directory.
SearchPath searchPathFor(std::optional<std::string_view> directory);
// `toDirectory`: a recognised identifier, otherwise the source's search path.
SearchPath destinationSearchPath(std::optional<std::string_view> toDirectory, const SearchPath& source);

// A trailing "/" for directories and for missing items without an
// extension, doubled slashes collapsed ("file:///" kept).
Url normalise(const Url& url);
// True when the target, taken both as written and with its "." and ".."
// segments resolved first, lands inside the base once symbolic links are
// followed.
bool isContained(const Url& target, const Url& base);
// A path (relative; a leading "/" stays relative) against a base directory
// URL: appended, normalised, and refused unless contained.
std::optional<Url> resolveAgainstBase(std::string_view path, const Url& base);
// A path without a base: a URL with a scheme as it is, anything else as a
// file-system path (relative to the current directory). Normalised.
std::optional<Url> resolveRaw(std::string_view path);

// A resolved location as the operations use it: its URL, and the directory
// that what it names must stay beneath when it is opened, created or
// removed (its base directory; "/" for a raw path, which may lead anywhere).
// The operations reach it through platform::ResolveBeneath, so a link
// swapped in after the resolution cannot lead them out.
struct Location : Url {
    std::string beneath { "/" };

    Location(Url url) : Url(std::move(url)) { }
    Location(Url url, std::string base) : Url(std::move(url)), beneath(std::move(base)) { }
};

// Resolves against the directories of one container.
class Locator {
public:
    explicit Locator(std::shared_ptr<platform::Container> container) : m_container(std::move(container)) { }

    // The base directory's URL (ending in "/"). Documents, Library, Caches
    // and tmp are created when missing, as the platform always has them;
    // NoCloud is not, and is marked as excluded from backup (best effort).
    Url baseUrl(ContainerDirectory which) const;
    std::optional<Location> resolve(std::string_view path, const SearchPath& searchPath) const;

private:
    std::shared_ptr<platform::Container> m_container;
};

} // namespace calvento::filesystem
