#pragma once

// Serves app://localhost/: the bundle's web root, and under /_container/ the
// files of the application's container, with correct MIME types and single
// byte ranges (206 with Content-Range), so that media and large files load
// without Base64. Anything the URL mapping refuses is a 404.

#include "bridge/Log.h"
#include "bridge/WebUrlMapping.h"

#include <webkit/webkit.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace calvento::gtk {

class AppScheme {
public:
    AppScheme(std::shared_ptr<WebUrlMapping> mapping, std::shared_ptr<Log> log)
        : m_mapping(std::move(mapping))
        , m_log(std::move(log))
    {
    }

    // Registers the scheme on a web context, as secure and CORS-enabled.
    void registerOn(WebKitWebContext* context);
    void handle(WebKitURISchemeRequest* request);

    static std::string_view mimeType(std::string_view fileName);

    // The file behind an app://localhost/ URL, under the same rules as
    // handle(), opened read-only for the web process to read itself. The
    // caller owns fd.
    struct OpenFile {
        int fd;
        std::uint64_t size;
        std::string mime;
    };
    std::optional<OpenFile> open(std::string_view url) const;

private:
    std::shared_ptr<WebUrlMapping> m_mapping;
    std::shared_ptr<Log> m_log;
};

} // namespace calvento::gtk
