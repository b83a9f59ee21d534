#include "services/filesystem/Locations.h"

#include "platform/PathComponents.h"
#include "platform/ResolveBeneath.h"
#include "platform/Xattr.h"
#include "services/filesystem/TextEncoding.h"

#include <mutex>
#include <sys/stat.h>

namespace calvento::filesystem {

using platform::ResolveBeneath;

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

namespace {

// The trailing "/" and the collapsed slashes, given what is at the path.
Url normaliseAs(const Url& url, Existence kind)
{
    Url location = url;
    if (!location.absoluteString().ends_with("/")) {
        if (kind == Existence::Directory || (kind == Existence::Missing && location.pathExtension().empty()))
            location = location.asDirectory();
    }
    if (auto collapsed = Url::fromString(collapseSlashes(location.absoluteString())))
        return *collapsed;
    return location;
}

bool hasDotComponent(std::string_view relative)
{
    for (auto& part : platform::splitPathComponents(relative))
        if (part == "." || part == "..")
            return true;
    return false;
}

// A path (relative; a leading "/" stays relative) against a base directory:
// appended, looked at beneath the base once, normalised with what was found
// there, and refused unless contained. Contained means that the path, taken
// both as written and with its "." and ".." segments resolved first, stays
// inside the base once symbolic links are followed.
std::optional<Location> resolveAgainstBase(std::string_view path, const Url& baseUrl,
    const std::shared_ptr<const ResolveBeneath>& base, const std::string& basePath)
{
    if (path.empty())
        return base ? Location { baseUrl, base } : Location { baseUrl, basePath };
    Url appended = baseUrl.appendingPath(path, Url::DirectoryHint::InferFromPath);
    std::string written = appended.fileSystemPath();
    if (ResolveBeneath::hasNul(written))
        return std::nullopt;
    if (!base) {
        // A base directory that does not exist yet (NoCloud) holds nothing a
        // link could lead out through: only the text can leave it.
        if (written != basePath && !written.starts_with(basePath + "/"))
            return std::nullopt;
        // Beneath the base, a leading "/" does not make the rest absolute:
        // "/.." climbs out as ".." does.
        std::string_view below = written == basePath ? std::string_view() : std::string_view(written).substr(basePath.size() + 1);
        while (below.starts_with('/'))
            below.remove_prefix(1);
        auto standardized = platform::standardizePath(below);
        if (standardized.starts_with("../") || standardized == "..")
            return std::nullopt;
        return Location { normaliseAs(appended, Existence::Missing), basePath };
    }
    auto relative = base->relativeOf(written);
    if (!relative)
        return std::nullopt;
    auto kind = base->examine(*relative);
    if (!kind.ok())
        return std::nullopt;
    if (hasDotComponent(*relative) && !base->examine(platform::standardizePath(*relative)).ok())
        return std::nullopt;
    Existence existence = kind.value() == ResolveBeneath::Kind::Missing ? Existence::Missing
        : kind.value() == ResolveBeneath::Kind::Directory                ? Existence::Directory
                                                                          : Existence::File;
    return Location { normaliseAs(appended, existence), base };
}

} // namespace

Url normalise(const Url& url)
{
    if (url.absoluteString().ends_with("/"))
        return normaliseAs(url, Existence::Directory);
    return normaliseAs(url, existence(url.path()));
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

Location::Location(Url url, std::shared_ptr<const ResolveBeneath> opened)
    : Url(std::move(url))
    , beneath(opened->givenPath())
    , base(std::move(opened))
{
}

Location Location::at(Url url) const
{
    Location other = *this;
    static_cast<Url&>(other) = std::move(url);
    return other;
}

Result<std::pair<std::shared_ptr<const ResolveBeneath>, std::string>> Location::located() const
{
    std::shared_ptr<const ResolveBeneath> held = base;
    if (!held)
        held = std::make_shared<const ResolveBeneath>(CALVENTO_TRY(ResolveBeneath::open(beneath)));
    auto relative = held->relativeOf(fileSystemPath());
    if (!relative)
        return Error { "posix", EXDEV, {} };
    return std::pair { std::move(held), std::move(*relative) };
}

struct Locator::Base {
    std::string path; // the container's, as given
    std::mutex mutex;
    std::shared_ptr<const ResolveBeneath> handle;
    dev_t device {};
    ino_t inode {};
};

constexpr size_t kBaseCount = size_t(ContainerDirectory::Temporary) + 1;

Locator::Locator(std::shared_ptr<platform::Container> container)
    : m_container(std::move(container))
    , m_bases(std::make_unique<Base[]>(kBaseCount))
{
    for (size_t i = 0; i < kBaseCount; ++i)
        m_bases[i].path = m_container->pathOf(ContainerDirectory(i)).string();
}

Locator::~Locator() = default;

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

std::shared_ptr<const ResolveBeneath> Locator::opened(ContainerDirectory which, bool mayOpen) const
{
    Base& slot = m_bases[size_t(which)];
    // The held directory serves while it is the one at the base's path: one
    // look at the path, instead of opening it and resolving its links anew.
    const std::string& path = slot.path;
    struct stat st;
    bool there = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (!there)
        return nullptr;
    {
        std::lock_guard lock(slot.mutex);
        if (slot.handle && st.st_dev == slot.device && st.st_ino == slot.inode)
            return slot.handle;
    }
    if (!mayOpen)
        return nullptr;
    auto base = ResolveBeneath::open(path);
    struct stat held;
    if (!base.ok() || ::fstat(base->baseFd(), &held) != 0)
        return nullptr;
    auto handle = std::make_shared<const ResolveBeneath>(std::move(base).value());
    std::lock_guard lock(slot.mutex);
    slot.handle = handle;
    slot.device = held.st_dev;
    slot.inode = held.st_ino;
    return handle;
}

std::optional<Location> Locator::resolve(std::string_view path, const SearchPath& searchPath) const
{
    if (!searchPath.base)
        return resolveRaw(path);
    ContainerDirectory which = *searchPath.base;
    // The base directories other than NoCloud are made when missing, by
    // baseUrl; the path is the container's either way.
    Url url = which == ContainerDirectory::LibraryNoCloud ? baseUrl(which)
                                                           : Url::fileUrl(m_bases[size_t(which)].path, Url::DirectoryHint::IsDirectory);
    auto base = opened(which);
    if (!base && which != ContainerDirectory::LibraryNoCloud) {
        url = baseUrl(which);
        base = opened(which);
    }
    return resolveAgainstBase(path, url, base, url.fileSystemPath());
}

std::optional<platform::UniqueFd> Locator::openPlain(std::string_view path, const SearchPath& searchPath, int flags, Lookup lookup) const
{
    if (!searchPath.base || *searchPath.base == ContainerDirectory::LibraryNoCloud)
        return std::nullopt;
    // What the URL's path would give back: the path below the base as it is
    // (a leading, doubled or trailing "/" names nothing more), in UTF-8.
    std::string_view relative = path;
    while (relative.ends_with('/'))
        relative.remove_suffix(1);
    if (relative.find_first_not_of('/') == std::string_view::npos || ResolveBeneath::hasNul(relative) || hasDotComponent(relative)
        || !isValidUtf8(std::span(reinterpret_cast<const uint8_t*>(relative.data()), relative.size())))
        return std::nullopt;
    auto base = opened(*searchPath.base, lookup == Lookup::Any);
    if (!base)
        return std::nullopt;
    auto fd = lookup == Lookup::Cached ? base->openCached(relative, flags) : base->openFile(relative, flags);
    if (!fd.ok())
        return std::nullopt;
    return std::move(fd).value();
}

} // namespace calvento::filesystem
