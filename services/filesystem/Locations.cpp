/*
 * Turns a path and an optional directory identifier into the location that file operations work
 * on. The identifier first selects a search path; the locator then takes the path raw when there
 * is no base, or appends it to a container directory's URL. Non-empty paths on both branches are
 * normalised, which looks at the file system, so the result can depend on what exists at that
 * moment. Only paths with a base go through the containment check; a raw one is turned away when
 * it is empty or holds a NUL. Refusals come back as an empty optional without a reason.
 */
#include "services/filesystem/Locations.h"

#include "platform/ResolveBeneath.h"
#include "platform/Xattr.h"

#include <sys/stat.h>

namespace calvento::filesystem {

namespace {

struct Identifier {
    std::string_view name;
    ContainerDirectory directory;
};

// Several identifiers share Documents, so the mapping can't be reversed. Matching is exact and
// case-sensitive: "cache" is not "CACHE".
constexpr Identifier kIdentifiers[] = {
    { "DOCUMENTS", ContainerDirectory::Documents },
    { "DATA", ContainerDirectory::Documents },
    { "EXTERNAL", ContainerDirectory::Documents },
    { "EXTERNAL_STORAGE", ContainerDirectory::Documents },
    { "EXTERNAL_CACHE", ContainerDirectory::Documents },
    { "CACHE", ContainerDirectory::Caches },
    { "LIBRARY", ContainerDirectory::Library },
    { "LIBRARY_NO_CLOUD", ContainerDirectory::LibraryNoCloud },
    { "TEMPORARY", ContainerDirectory::Temporary },
};

// Runs of two or more "/" not directly after ":" become one "/" (what the
// pattern (?<!:)/{2,}(?!/) replaces); then, when the text had ":///", every
// "://" becomes ":///" again.
std::string collapseSlashes(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '/') {
            out += text[i++];
            continue;
        }
        size_t end = i;
        while (end < text.size() && text[end] == '/')
            ++end;
        size_t run = end - i;
        bool afterColon = i > 0 && text[i - 1] == ':';
        if (!afterColon && run >= 2)
            out += '/';
        else if (afterColon && run >= 3)
            out += "//"; // the first "/" stays, the rest of the run collapses
        else
            out.append(run, '/');
        i = end;
    }
    if (text.find(":///") == std::string::npos)
        return out;
    std::string restored;
    restored.reserve(out.size() + 8);
    for (size_t k = 0; k < out.size(); ++k) {
        if (out.compare(k, 3, "://") == 0) {
            restored += ":///";
            // With the loop's own increment this skips all three matched characters.
            k += 2;
        } else {
            restored += out[k];
        }
    }
    return restored;
}

enum class Existence { Missing, File, Directory };

Existence existence(const std::string& path)
{
    struct stat st;
    // Follows links, so a dangling link counts as missing, as does any other failure of the call.
    if (::stat(path.c_str(), &st) != 0)
        return Existence::Missing;
    return S_ISDIR(st.st_mode) ? Existence::Directory : Existence::File;
}

bool hasNul(const Url& url) { return platform::ResolveBeneath::hasNul(url.fileSystemPath()); }

} // namespace

std::optional<ContainerDirectory> recognisedDirectory(std::string_view identifier)
{
    for (auto& id : kIdentifiers)
        if (id.name == identifier)
            return id.directory;
    return std::nullopt;
}

SearchPath searchPathFor(std::optional<std::string_view> directory)
{
    if (!directory || directory->empty())
        return {};
    if (auto known = recognisedDirectory(*directory))
        return { known };
    return { ContainerDirectory::Documents };
}

SearchPath destinationSearchPath(std::optional<std::string_view> toDirectory, const SearchPath& source)
{
    // Unlike searchPathFor, unknown text does not fall back to Documents: "cache" with a source in
    // Library stays in Library.
    if (toDirectory)
        if (auto known = recognisedDirectory(*toDirectory))
            return { known };
    return source;
}

Url normalise(const Url& url)
{
    Url location = url;
    if (!location.absoluteString().ends_with("/")) {
        auto kind = existence(location.path());
        // A missing "notes" becomes "notes/", while a missing "notes.txt" or an existing file
        // "notes" keeps its form.
        if (kind == Existence::Directory || (kind == Existence::Missing && location.pathExtension().empty()))
            location = location.asDirectory();
    }
    if (auto collapsed = Url::fromString(collapseSlashes(location.absoluteString())))
        return *collapsed;
    return location;
}

bool isContained(const Url& target, const Url& base)
{
    if (!target.isFileUrl() || !base.isFileUrl())
        return false;
    std::string basePath = base.fileSystemPath();
    std::string written = target.fileSystemPath();
    auto beneath = platform::ResolveBeneath::open(basePath);
    if (!beneath.ok()) {
        // A base that does not exist yet (NoCloud) holds nothing a link
        // could lead out through: only the text can leave it.
        if (platform::ResolveBeneath::hasNul(written) || (written != basePath && !written.starts_with(basePath + "/")))
            return false;
        // Drops the base and its slash, leaving the relative part: "a/../../b" reduces to "../b"
        // and is refused, "a/../b" to "b" and passes.
        auto standardized = platform::standardizePath(written == basePath ? "" : written.substr(basePath.size() + 1));
        return !standardized.starts_with("../") && standardized != "..";
    }
    auto relative = beneath->relativeOf(written);
    // The two forms can differ when a link is involved: "link/../x" as written goes through the
    // link's target to its parent, but reduces to plain "x". Both must stay inside.
    return relative && beneath->locate(*relative).ok() && beneath->locate(platform::standardizePath(*relative)).ok();
}

std::optional<Url> resolveAgainstBase(std::string_view path, const Url& base)
{
    if (path.empty())
        return base;
    // Normalised before the check, so the URL that is checked is the very one returned.
    Url location = normalise(base.appendingPath(path, Url::DirectoryHint::InferFromPath));
    if (!isContained(location, base))
        return std::nullopt;
    return location;
}

std::optional<Url> resolveRaw(std::string_view path)
{
    if (path.empty())
        return std::nullopt;
    std::optional<Url> url = Url::fromString(path);
    // Text that doesn't parse as a URL, or has no scheme, such as "a/b.txt", is taken as a file
    // path.
    if (!url || !url->hasScheme())
        url = Url::fileUrl(path, Url::DirectoryHint::CheckFileSystem);
    Url location = normalise(*url);
    // A NUL would cut the path short when handed to the system.
    if (hasNul(location))
        return std::nullopt;
    return location;
}

Url Locator::baseUrl(ContainerDirectory which) const
{
    if (which == ContainerDirectory::LibraryNoCloud) {
        // Called only for its effect of creating Library, the parent; the path of NoCloud itself
        // is then obtained without creating it.
        m_container->directory(ContainerDirectory::Library);
        auto path = m_container->pathOf(which);
        platform::setExcludedFromBackup(path); // fails until the directory exists; ignored
        return Url::fileUrl(path.string(), Url::DirectoryHint::IsDirectory);
    }
    return Url::fileUrl(m_container->directory(which).string(), Url::DirectoryHint::IsDirectory);
}

std::optional<Location> Locator::resolve(std::string_view path, const SearchPath& searchPath) const
{
    // The URL converts to a Location whose `beneath` keeps its default "/".
    if (!searchPath.base)
        return resolveRaw(path);
    auto location = resolveAgainstBase(path, baseUrl(*searchPath.base));
    if (!location)
        return std::nullopt;
    return Location { std::move(*location), m_container->pathOf(*searchPath.base).string() };
}

} // namespace calvento::filesystem
