#pragma once

// Serves the app scheme: app://localhost/ is the bundle's web root, and
// app://files/ the files of the application's container, with correct MIME
// types and single byte ranges (206 with Content-Range), so that media and
// large files load without Base64. Anything the URL mapping refuses is a 404.
//
// A container file is data, whatever its type: its responses carry
// Content-Security-Policy: sandbox and X-Content-Type-Options: nosniff, so an
// HTML or SVG file there never runs script, and CORS headers that let the
// application's origin (and only that) fetch it.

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
    // The origin whose pages may fetch container files: app://localhost, or
    // the dev server's in a developer session.
    void setApplicationOrigin(std::string origin) { m_applicationOrigin = std::move(origin); }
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
    std::string m_applicationOrigin { WebUrlMapping::kOrigin };
};

} // namespace calvento::gtk
