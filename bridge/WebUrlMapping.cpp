#include "bridge/WebUrlMapping.h"

#include "platform/net/Url.h"

namespace calvento {

namespace fs = std::filesystem;

namespace {

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

fs::path canonicalOr(const fs::path& p)
{
    std::error_code ec;
    auto c = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : c;
}

bool isInside(const fs::path& path, const fs::path& root)
{
    auto rel = path.lexically_relative(root);
    return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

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

std::optional<fs::path> WebUrlMapping::resolveInside(const fs::path& root, std::string_view relative) const
{
    if (root.empty())
        return std::nullopt;
    fs::path rel;
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string_view::npos)
            end = relative.size();
        auto segment = relative.substr(start, end - start);
        if (segment == "..")
            return std::nullopt;
        if (!segment.empty() && segment != ".")
            rel /= std::string(segment);
        start = end + 1;
    }
    if (rel.empty() || relative.empty() || relative.back() == '/')
        rel /= "index.html";
    std::error_code ec;
    auto canonicalRoot = fs::canonical(root, ec);
    if (ec)
        return std::nullopt;
    auto file = fs::canonical(canonicalRoot / rel, ec);
    if (ec || !isInside(file, canonicalRoot))
        return std::nullopt;
    if (!fs::is_regular_file(file, ec))
        return std::nullopt;
    return file;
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
    if (auto cut = rest.find_first_of("?#"); cut != std::string_view::npos)
        rest = rest.substr(0, cut);
    auto decoded = percentDecode(rest);
    if (!decoded)
        return std::nullopt;
    std::string_view path = std::string_view(*decoded).substr(1);
    if (area == Area::Container) {
        if (!m_container || path.empty() || path.back() == '/')
            return std::nullopt; // directories are not served
        auto file = resolveInside(m_container->root(), path);
        if (!file)
            return std::nullopt;
        return LocalFile { *file, Area::Container };
    }
    auto file = resolveInside(m_webRoot, path);
    if (!file)
        return std::nullopt;
    return LocalFile { *file, Area::WebRoot };
}

std::optional<std::string> WebUrlMapping::webUrl(std::string_view fileUrlOrPath) const
{
    if (!m_container)
        return std::nullopt;
    std::string path;
    if (startsWith(fileUrlOrPath, "file://")) {
        auto rest = fileUrlOrPath.substr(7);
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
        path = std::string(fileUrlOrPath);
    } else {
        return std::nullopt;
    }
    auto root = canonicalOr(m_container->root());
    auto file = canonicalOr(fs::path(path));
    if (!isInside(file, root))
        return std::nullopt;
    return std::string(kContainerOrigin) + "/" + platform::Url::encodeUnreservedPath(file.lexically_relative(root).string());
}

} // namespace calvento
