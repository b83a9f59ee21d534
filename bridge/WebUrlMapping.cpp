#include "bridge/WebUrlMapping.h"

#include "platform/ResolveBeneath.h"
#include "platform/net/Url.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace calvento {

namespace fs = std::filesystem;

namespace {

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

} // namespace

WebUrlMapping::WebUrlMapping(fs::path webRoot, std::shared_ptr<platform::Container> container)
    : m_webRoot(std::move(webRoot))
    , m_container(std::move(container))
{
}

fs::path WebUrlMapping::containerRoot() const { return m_container ? m_container->root() : fs::path(); }

std::optional<std::string> WebUrlMapping::percentDecode(std::string_view text)
{
    // A NUL byte would end the path early in every system call; refuse it.
    auto out = platform::Url::decode(text);
    if (!out || out->find('\0') != std::string::npos)
        return std::nullopt;
    return out;
}

std::optional<WebUrlMapping::LocalFile> WebUrlMapping::resolveInside(const fs::path& root, std::string_view relative, Area area) const
{
    if (root.empty())
        return std::nullopt;
    // The path goes to the walk as it is: ".." and links that lead out of
    // the root are refused there, where the file is then opened.
    std::string rel(relative);
    if (rel.empty() || rel.back() == '/')
        rel += "index.html";
    auto base = platform::ResolveBeneath::open(root);
    if (!base.ok())
        return std::nullopt;
    auto located = base->locate(rel);
    // rest[0] is opened below, so exactly one name must remain under the located directory.
    if (!located.ok() || !located->exists || located->rest.size() != 1)
        return std::nullopt;
    // Opened where it was found, without following: a link swapped in since is refused.
    platform::UniqueFd fd(::openat(located->directory.get(), located->rest[0].c_str(),
        O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    // The type is read from the open descriptor, so it describes the file that is handed out.
    // O_NONBLOCK keeps the open from hanging on a FIFO, which S_ISREG then turns down.
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return LocalFile { fs::path(base->basePath()) / located->reached(), area, std::move(fd) };
}

std::optional<WebUrlMapping::LocalFile> WebUrlMapping::localFile(std::string_view webUrl) const
{
    auto area = Area::WebRoot;
    std::string_view rest;
    if (startsWith(webUrl, kOrigin)) {
        rest = webUrl.substr(kOrigin.size());
    } else if (startsWith(webUrl, kContainerOrigin)) {
        area = Area::Container;
        rest = webUrl.substr(kContainerOrigin.size());
    } else {
        return std::nullopt;
    }
    if (rest.empty())
        rest = "/";
    if (rest.front() != '/')
        return std::nullopt; // another host, such as app://localhost.evil
    // Cut before decoding, so that an encoded "?" stays in the name: /a%3Fb?x=1 becomes /a%3Fb,
    // then /a?b.
    if (auto cut = rest.find_first_of("?#"); cut != std::string_view::npos)
        rest = rest.substr(0, cut);
    auto decoded = percentDecode(rest);
    if (!decoded)
        return std::nullopt;
    std::string_view path = std::string_view(*decoded).substr(1);
    if (area == Area::Container) {
        if (!m_container || path.empty() || path.back() == '/')
            return std::nullopt; // directories are not served
        return resolveInside(m_container->root(), path, Area::Container);
    }
    return resolveInside(m_webRoot, path, Area::WebRoot);
}

std::optional<std::string> WebUrlMapping::webUrl(std::string_view fileUrlOrPath) const
{
    if (!m_container)
        return std::nullopt;
    std::string path;
    if (startsWith(fileUrlOrPath, "file://")) {
        auto rest = fileUrlOrPath.substr(7);
        // Drops the nine letters of the host and keeps the slash: localhost/a becomes /a.
        if (startsWith(rest, "localhost/"))
            rest = rest.substr(9);
        if (rest.empty() || rest.front() != '/')
            return std::nullopt;
        if (auto cut = rest.find_first_of("?#"); cut != std::string_view::npos)
            rest = rest.substr(0, cut);
        auto decoded = percentDecode(rest);
        if (!decoded)
            return std::nullopt;
        path = std::move(*decoded);
    } else if (!fileUrlOrPath.empty() && fileUrlOrPath.front() == '/') {
        // A plain path is taken literally: "%", "?" and "#" are part of the name here.
        path = std::string(fileUrlOrPath);
    } else {
        return std::nullopt;
    }
    auto root = platform::ResolveBeneath::open(m_container->root());
    if (!root.ok())
        return std::nullopt;
    // ".." and links are followed beneath the container, never by the text alone.
    auto relative = root->relativeOf(path);
    if (!relative)
        return std::nullopt;
    auto located = root->locate(*relative);
    // An empty reached path names no file and so gets no URL.
    if (!located.ok() || located->reached().empty())
        return std::nullopt;
    return std::string(kContainerOrigin) + "/" + platform::Url::encodeUnreservedPath(located->reached());
}

} // namespace calvento
