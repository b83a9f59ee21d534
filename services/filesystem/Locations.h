#pragma once

// From a path and a directory identifier to a location: the search path of a
// call, the base directories in the application's container, raw paths and
// URLs, normalisation and the containment check.

#include "base/Result.h"
#include "platform/Container.h"
#include "platform/ResolveBeneath.h"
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
// extension, doubled slashes collapsed ("file:///" kept). The item is looked
// at by its path.
Url normalise(const Url& url);
// A path without a base: a URL with a scheme as it is, anything else as a
// file-system path (relative to the current directory). Normalised.
std::optional<Url> resolveRaw(std::string_view path);

// A resolved location as the operations use it: its URL, and the directory
// that what it names must stay beneath when it is opened, created or
// removed (its base directory; "/" for a raw path, which may lead anywhere),
// held open where the resolution opened it. The operations reach the item
// through that handle (platform::ResolveBeneath), so the check made when the
// path was resolved and the use are one walk from the same directory, and a
// link swapped in after the resolution cannot lead them out.
struct Location : Url {
    std::string beneath { "/" };
    std::shared_ptr<const platform::ResolveBeneath> base; // opened on first use when empty

    Location(Url url) : Url(std::move(url)) { }
    Location(Url url, std::string directory) : Url(std::move(url)), beneath(std::move(directory)) { }
    Location(Url url, std::shared_ptr<const platform::ResolveBeneath> opened);

    // Another URL beneath the same directory (a parent, an entry).
    Location at(Url url) const;
    // The base as it is held, or opened now; and the location's path beneath it.
    Result<std::pair<std::shared_ptr<const platform::ResolveBeneath>, std::string>> located() const;
};

// Resolves against the directories of one container. Each base directory is
// opened once and kept while it is still the directory at its path.
class Locator {
public:
    explicit Locator(std::shared_ptr<platform::Container> container);
    ~Locator();

    // The base directory's URL (ending in "/"). Documents, Library, Caches
    // and tmp are created when missing, as the platform always has them;
    // NoCloud is not, and is marked as excluded from backup (best effort).
    Url baseUrl(ContainerDirectory which) const;
    std::optional<Location> resolve(std::string_view path, const SearchPath& searchPath) const;
    // The road of a read in one pass: a path against a base directory that
    // is there, without "." or ".." and written as its URL spells it, opened
    // (open(2) flags) beneath the held base, where the one lookup is also
    // the containment check. Nothing for any other path, or when the open
    // fails: the caller then resolves it as always, which decides what to
    // report. NoCloud always goes the long way (its resolution marks it).
    // Cached: only from what the kernel holds in memory (see
    // ResolveBeneath::openCached), for the main thread.
    enum class Lookup { Any, Cached };
    std::optional<platform::UniqueFd> openPlain(std::string_view path, const SearchPath& searchPath, int flags,
        Lookup lookup = Lookup::Any) const;

private:
    struct Base;
    // The base directory opened, or nothing when it cannot be (NoCloud before
    // it is made).
    // `mayOpen` false: only the directory already held.
    std::shared_ptr<const platform::ResolveBeneath> opened(ContainerDirectory which, bool mayOpen = true) const;

    std::shared_ptr<platform::Container> m_container;
    std::unique_ptr<Base[]> m_bases;
};

} // namespace calvento::filesystem
