#pragma once

// The mapping between the web layer's URLs and local files. The web layer is
// served from app://localhost/: a path there names a file inside the
// bundle's web root. A path under app://files/ names a file inside the
// application's container, so that large files can be shown or fetched
// without Base64. The container is an origin of its own because what it
// holds (downloads, files the user picked) is data, never the application:
// a document there cannot reach the application's page or its bridge. Both
// directions refuse anything that leaves its root, by ".." or through a
// symbolic link.

#include "platform/Container.h"
#include "platform/UniqueFd.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace calvento {

class WebUrlMapping {
public:
    static constexpr std::string_view kScheme = "app";
    static constexpr std::string_view kOrigin = "app://localhost";
    static constexpr std::string_view kContainerOrigin = "app://files";

    WebUrlMapping(std::filesystem::path webRoot, std::shared_ptr<platform::Container> container);

    enum class Area { WebRoot, Container };
    struct LocalFile {
        std::filesystem::path path; // with every symbolic link resolved
        Area area;
        platform::UniqueFd file;    // the file, opened for reading where it was found
    };

    // app://localhost/<path> (query and fragment ignored; a path ending in "/"
    // names its index.html) or app://files/<path> (files only) to an existing
    // regular file inside its root.
    std::optional<LocalFile> localFile(std::string_view webUrl) const;
    // A file:// URL or an absolute path inside the container to its
    // app://files/ URL; nothing for a file outside it.
    std::optional<std::string> webUrl(std::string_view fileUrlOrPath) const;

    const std::filesystem::path& webRoot() const { return m_webRoot; }
    // The container's root as the web half compares file URLs with it.
    std::filesystem::path containerRoot() const;

    // "%41b" -> "Ab"; nothing for a malformed escape or an encoded NUL.
    static std::optional<std::string> percentDecode(std::string_view text);

private:
    std::optional<LocalFile> resolveInside(const std::filesystem::path& root, std::string_view relative, Area area) const;

    std::filesystem::path m_webRoot;
    std::shared_ptr<platform::Container> m_container;
};

} // namespace calvento
