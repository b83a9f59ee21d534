#pragma once

// Serves the app scheme: app://localhost/ is the bundle's web root, and
// app://files/ the files of the application's container, with correct MIME
// types and single byte ranges (206 with Content-Range), so that media and
// large files load without Base64. Anything the URL mapping refuses is a 404.
//
// A container file is data, whatever its type: its responses carry
// Content-Security-Policy: sandbox and X-Content-Type-Options: nosniff, so an
// HTML or SVG file there never runs script, and CORS headers that let the
// application's origin (and only that) fetch it. Only the application's own
// documents get them: content rules (guardFrames) block every load of a
// container file by a frame of another origin, and
// Cross-Origin-Resource-Policy: same-origin says the same to WebKit; the
// handler answers 403 unless the web view shows the application's page and
// any Origin named is the application's; and a .js file is text, never a
// script. A container document loads nothing from other hosts (its
// policy's img-src, frame-src, connect-src and the rest), so it cannot send
// what it holds away.

#include "bridge/Log.h"
#include "bridge/WebUrlMapping.h"
#include "platform/UniqueFd.h"
#include "ports/gtk/GObjectPtr.h"

#include <webkit/webkit.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

    // Keeps frames that are not the application's own documents (another
    // origin, and the about:, data: and blob: frames they can make) from
    // loading container files at all, through WebKit's content rules: the
    // scheme handler cannot tell which frame asked, and WebKit does not
    // hold every kind of load to the resource policy. The rules are
    // compiled once into `store` (a folder) and added to each manager.
    void guardFrames(WebKitUserContentManager* content, const std::filesystem::path& store);
    // The rules, in WebKit's content rule format, for an application origin.
    static std::string frameRules(std::string_view applicationOrigin);

    static std::string_view mimeType(std::string_view fileName);
    // The type a container file is served with: mimeType(), but text in
    // place of a script's type.
    static std::string_view containerMimeType(std::string_view fileName);
    // The Content-Security-Policy of every container response.
    static constexpr std::string_view kContainerPolicy
        = "sandbox; default-src 'none'; script-src 'none'; object-src 'none'; "
          "img-src app://files data: blob:; media-src app://files data: blob:; font-src app://files data:; "
          "style-src app://files 'unsafe-inline'; frame-src app://files; child-src app://files; "
          "connect-src 'none'; form-action 'none'; base-uri 'none'";

    // The file behind an app://localhost/ URL, under the same rules as
    // handle(), opened read-only for the web process to read itself. The
    // caller owns fd.
    struct OpenFile {
        platform::UniqueFd file;
        std::uint64_t size;
        std::string mime;
    };
    std::optional<OpenFile> open(std::string_view url) const;

private:
    std::shared_ptr<WebUrlMapping> m_mapping;
    std::shared_ptr<Log> m_log;
    std::string m_applicationOrigin { WebUrlMapping::kOrigin };
    // The compiled rules, and the managers that wait for them.
    struct FilterUnref {
        void operator()(WebKitUserContentFilter* filter) const { webkit_user_content_filter_unref(filter); }
    };
    std::unique_ptr<WebKitUserContentFilter, FilterUnref> m_rules;
    std::vector<GObjectPtr<WebKitUserContentManager>> m_waitingForRules;
    bool m_compiling { false };
};

} // namespace calvento::gtk
