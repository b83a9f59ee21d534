/*
 * Serves the application's pages and its container files to WebKit through a custom URI scheme.
 * registerOn routes requests to handle, which decides in turn on the asking page, the method, the
 * file and the byte range, then answers from a mapped file. Container files get stricter treatment
 * than the application's own: an origin check, extra headers and no script type. guardFrames adds
 * a second barrier inside WebKit, content rules from frameRules that are compiled once and shared
 * by the content managers. open gives the same files as a descriptor, without a web request.
 */
#include "ports/gtk/AppScheme.h"

#include "base/Json.h"
#include "platform/net/ByteRange.h"
#include "ports/gtk/GObjectPtr.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace calvento::gtk {

namespace {

struct Extension {
    std::string_view extension;
    std::string_view mime;
};

// Extensions are in lower case because mimeType lowers the file's extension before comparing.
constexpr Extension kMimeTypes[] = {
    { "html", "text/html" }, { "htm", "text/html" }, { "js", "text/javascript" }, { "mjs", "text/javascript" },
    { "css", "text/css" }, { "json", "application/json" }, { "map", "application/json" }, { "txt", "text/plain" },
    { "xml", "application/xml" }, { "svg", "image/svg+xml" }, { "png", "image/png" }, { "jpg", "image/jpeg" },
    { "jpeg", "image/jpeg" }, { "gif", "image/gif" }, { "webp", "image/webp" }, { "avif", "image/avif" },
    { "ico", "image/x-icon" }, { "bmp", "image/bmp" }, { "woff", "font/woff" }, { "woff2", "font/woff2" },
    { "ttf", "font/ttf" }, { "otf", "font/otf" }, { "wasm", "application/wasm" }, { "pdf", "application/pdf" },
    { "mp3", "audio/mpeg" }, { "wav", "audio/wav" }, { "ogg", "audio/ogg" }, { "oga", "audio/ogg" },
    { "m4a", "audio/mp4" }, { "aac", "audio/aac" }, { "caf", "audio/x-caf" }, { "aiff", "audio/aiff" },
    { "mp4", "video/mp4" }, { "m4v", "video/mp4" }, { "webm", "video/webm" }, { "ogv", "video/ogg" },
    { "mov", "video/quicktime" }, { "csv", "text/csv" }, { "md", "text/markdown" }, { "zip", "application/zip" },
};

// What every container response carries; see AppScheme.h.
void addContainerHeaders(SoupMessageHeaders* headers, const std::string& applicationOrigin)
{
    soup_message_headers_append(headers, "Content-Security-Policy", std::string(AppScheme::kContainerPolicy).c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cross-Origin-Resource-Policy", "same-origin");
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", applicationOrigin.c_str());
    // A script reading a cross-origin response sees just a few basic headers unless they are
    // listed here; Content-Range is what tells it which part of a file it got.
    soup_message_headers_append(headers, "Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges, Content-Security-Policy, X-Content-Type-Options, Cross-Origin-Resource-Policy");
    // The answer depends on the Origin header, so a cache must not reuse it for another origin.
    soup_message_headers_append(headers, "Vary", "Origin");
}

bool isContainerUrl(std::string_view uri)
{
    // substr cuts the length to what is there, so a URI shorter than the origin compares unequal
    // and does not throw.
    return uri.substr(0, WebUrlMapping::kContainerOrigin.size()) == WebUrlMapping::kContainerOrigin;
}

// A path of the application's origin whose last segment has no extension
// ("/deep/route") is a client-side route when no file answers it: the page
// is index.html, so that a reload after history.pushState() shows the
// application. A missing "/app.js" stays a 404.
bool isClientRoute(std::string_view uri)
{
    if (uri.substr(0, WebUrlMapping::kOrigin.size()) != WebUrlMapping::kOrigin)
        return false;
    auto path = uri.substr(WebUrlMapping::kOrigin.size());
    if (path.empty() || path.front() != '/')
        return false;
    // The query and fragment go first, so that a dot in them does not count: "/deep/route?f=a.js"
    // leaves "route", a client route. In "/v1.2/about" the dot is in an earlier segment, so this
    // is one too, and "/" leaves an empty segment, which also counts.
    path = path.substr(0, path.find_first_of("?#"));
    auto last = path.substr(path.rfind('/') + 1);
    return last.find('.') == std::string_view::npos;
}

// Answers with an empty body. The response takes ownership of extraHeaders, so the caller must
// pass a set of its own and not free it.
void respondStatus(WebKitURISchemeRequest* request, unsigned status, const char* reason,
    SoupMessageHeaders* extraHeaders = nullptr)
{
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new());
    auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), 0));
    webkit_uri_scheme_response_set_status(response.get(), status, reason);
    webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
    if (extraHeaders)
        webkit_uri_scheme_response_set_http_headers(response.get(), extraHeaders);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The page a container request comes from, as far as this process can
// tell: the web view must show the application's page (a frame of another
// origin inside it is told apart by WebKit, through the resource policy
// header), and a request that names its origin must name the application's.
bool fromApplicationPage(WebKitURISchemeRequest* request, std::string_view applicationOrigin, std::string& why)
{
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
    std::string_view shown = page ? page : "";
    if (!(shown.size() > applicationOrigin.size() && shown.substr(0, applicationOrigin.size()) == applicationOrigin
            && shown[applicationOrigin.size()] == '/')) {
        why = "the web view shows " + (page ? std::string(page) : std::string("no page"));
        return false;
    }
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    // A missing Origin header is accepted, since browsers leave it out of many plain loads; the
    // check on the shown page has already passed by then.
    if (origin && applicationOrigin != origin) {
        why = std::string("it comes from ") + origin;
        return false;
    }
    return true;
}

} // namespace

std::string_view AppScheme::containerMimeType(std::string_view fileName)
{
    // "a.js" and "a.mjs" become text/plain, while other types pass through unchanged, so "a.png"
    // stays image/png.
    auto mime = mimeType(fileName);
    // A script from the container never runs, in any page: with nosniff a
    // script element refuses any other type.
    return mime == "text/javascript" ? "text/plain" : mime;
}

std::string_view AppScheme::mimeType(std::string_view fileName)
{
    // The last dot decides: "Photo.JPG" gives "jpg" and image/jpeg, while "a.tar.gz" gives "gz",
    // which is not in the table and falls to the general binary type.
    auto dot = fileName.rfind('.');
    if (dot == std::string_view::npos)
        return "application/octet-stream";
    std::string ext(fileName.substr(dot + 1));
    // Taken as unsigned char because std::tolower is undefined for negative values, which bytes
    // outside ASCII can be where char is signed.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (auto& entry : kMimeTypes)
        if (entry.extension == ext)
            return entry.mime;
    return "application/octet-stream";
}

namespace {

// A regular expression of WebKit's content rules matching `text` as written.
std::string literalPattern(std::string_view text)
{
    std::string out;
    for (char c : text) {
        // The origin's dots would otherwise match any character: "a.b" becomes "a\.b".
        if (std::strchr(".*+?^$|()[]{}\\", c))
            out += '\\';
        out += c;
    }
    return out;
}

} // namespace

// Builds the rule list as JSON. The order carries the meaning, because ignore-previous-rules
// cancels just the rules before it. An image loaded by a data: frame meets the block alone and is
// stopped; one loaded by the application's blob: frame meets both rules and goes through.
std::string AppScheme::frameRules(std::string_view applicationOrigin)
{
    std::string container = "^" + literalPattern(WebUrlMapping::kContainerOrigin) + "/";
    // What a frame loads into itself, in every frame whose address is not
    // the app scheme's (other sites, and about:, data: and blob: frames,
    // which any page can make), is blocked first; then the application's own
    // frames are let through again. A frame's own document is not a load of
    // this kind: it is matched against the frame's address before it loads
    // (about:blank), and it is sandboxed and unreadable from elsewhere.
    Array loads { "image", "style-sheet", "script", "font", "raw", "svg-document", "media", "popup", "ping", "fetch",
        "websocket", "other" };
    Object block { { "trigger", Object { { "url-filter", container }, { "resource-type", loads },
                                      { "if-frame-url", Array { "^https?:", "^about:", "^data:", "^blob:", "^file:" } } } },
        { "action", Object { { "type", "block" } } } };
    std::string origin = literalPattern(applicationOrigin);
    Array own { "^blob:" + origin + "/" };
    // The block covers http and https frames, so an application served over either needs its own
    // address let through. On another scheme its pages do not match the block, and the blob: entry
    // is enough.
    if (applicationOrigin.substr(0, 4) == "http")
        own.push_back("^" + origin + "/");
    Object allow { { "trigger", Object { { "url-filter", container }, { "resource-type", std::move(loads) },
                                      { "if-frame-url", std::move(own) } } },
        { "action", Object { { "type", "ignore-previous-rules" } } } };
    return json::serialize(Value(Array { std::move(block), std::move(allow) }));
}

// The first call starts the compilation and queues its manager, calls made meanwhile just join the
// queue, and calls after it has succeeded get the finished filter at once.
void AppScheme::guardFrames(WebKitUserContentManager* content, const std::filesystem::path& store)
{
    if (m_rules) {
        webkit_user_content_manager_add_filter(content, m_rules.get());
        return;
    }
    // Retained, so that the manager is still there when the compilation ends, however long that
    // takes.
    m_waitingForRules.push_back(GObjectPtr<WebKitUserContentManager>::retain(content));
    if (m_compiling)
        return;
    m_compiling = true;
    auto filters = GObjectPtr<WebKitUserContentFilterStore>::adopt(webkit_user_content_filter_store_new(store.c_str()));
    auto* rules = new std::string(frameRules(m_applicationOrigin));
    // The bytes own the string and delete it with their last reference, so the text outlives this
    // function for as long as the save needs it.
    GBytes* source = g_bytes_new_with_free_func(rules->data(), rules->size(),
        +[](gpointer p) { delete static_cast<std::string*>(p); }, rules);
    webkit_user_content_filter_store_save(filters.get(), "container-frames", source, nullptr,
        +[](GObject* from, GAsyncResult* result, gpointer data) {
            auto* self = static_cast<AppScheme*>(data);
            GErrorPtr error;
            WebKitUserContentFilter* filter
                = webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(from), result, error.out());
            // Reset on failure as well, so that a later call can start a new compilation.
            self->m_compiling = false;
            if (!filter) {
                self->m_log->error(std::string("app scheme: the rules that keep container files from other frames "
                                               "did not compile: ")
                    + error.message());
                self->m_waitingForRules.clear();
                return;
            }
            // Takes over the reference that save_finish returned; the managers below add their
            // own.
            self->m_rules.reset(filter);
            for (auto& manager : self->m_waitingForRules)
                webkit_user_content_manager_add_filter(manager.get(), filter);
            self->m_waitingForRules.clear();
        },
        this);
    g_bytes_unref(source);
}

void AppScheme::registerOn(WebKitWebContext* context)
{
    // The context keeps a bare pointer to this object, which must therefore live as long as
    // requests can arrive.
    webkit_web_context_register_uri_scheme(context, std::string(WebUrlMapping::kScheme).c_str(),
        +[](WebKitURISchemeRequest* request, gpointer data) { static_cast<AppScheme*>(data)->handle(request); }, this,
        nullptr);
    auto* security = webkit_web_context_get_security_manager(context);
    // A secure scheme is not treated as mixed content, and a CORS-enabled one can be the target of
    // cross-origin fetch() calls, which the container needs when the application has another
    // origin.
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
}

std::optional<AppScheme::OpenFile> AppScheme::open(std::string_view url) const
{
    auto file = m_mapping->localFile(url);
    if (!file)
        return std::nullopt;
    // The file the mapping opened beneath its folder, not its path again: a
    // link put in its place since cannot redirect the read.
    struct stat info;
    // fstat looks at the descriptor, so size and kind belong to the very file that will be read.
    // Folders, pipes and devices are turned away.
    if (!file->file || fstat(file->file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    // Taken before the descriptor is moved into the result. The type depends on the URL as well as
    // the name: a script is text/plain when asked for through the container.
    auto name = file->path.filename().string();
    return OpenFile { std::move(file->file), std::uint64_t(info.st_size),
        std::string(isContainerUrl(url) ? containerMimeType(name) : mimeType(name)) };
}

void AppScheme::handle(WebKitURISchemeRequest* request)
{
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    bool container = isContainerUrl(uri ? uri : "");
    // Makes a new set on each call, because each response takes ownership of the one it is given.
    // Outside the container the set starts empty.
    auto statusHeaders = [&] {
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        if (container)
            addContainerHeaders(headers, m_applicationOrigin);
        return headers;
    };
    std::string refusal;
    // Comes before the file lookup, so a refused page gets the same 403 whether or not the file
    // exists.
    if (container && !fromApplicationPage(request, m_applicationOrigin, refusal)) {
        m_log->warn(std::string("app scheme: refused ") + (uri ? uri : "") + ": " + refusal);
        return respondStatus(request, 403, "Forbidden", statusHeaders());
    }
    // Has to precede the method check below, which would answer OPTIONS with 405, as it does
    // outside the container.
    if (container && method && std::strcmp(method, "OPTIONS") == 0) {
        // A preflight of the application's fetch() with a Range header.
        SoupMessageHeaders* headers = statusHeaders();
        soup_message_headers_append(headers, "Access-Control-Allow-Methods", "GET, HEAD");
        soup_message_headers_append(headers, "Access-Control-Allow-Headers", "Range");
        return respondStatus(request, 204, "No Content", headers);
    }
    if (method && std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0)
        return respondStatus(request, 405, "Method Not Allowed", statusHeaders());
    auto file = m_mapping->localFile(uri ? uri : "");
    // Container URLs are left out: a missing container file has to be a 404 and not the
    // application's page.
    if (!file && !container && isClientRoute(uri ? uri : ""))
        file = m_mapping->localFile(std::string(WebUrlMapping::kOrigin) + "/index.html");
    if (!file) {
        m_log->info(std::string("app scheme: not found: ") + (uri ? uri : ""));
        return respondStatus(request, 404, "Not Found", statusHeaders());
    }
    GErrorPtr error;
    // Read from the descriptor the mapping opened where it checked.
    GMappedFile* mapped = g_mapped_file_new_from_fd(file->file.get(), FALSE, error.out());
    if (!mapped) {
        m_log->warn(std::string("app scheme: cannot read ") + file->path.string() + ": " + error.message());
        return respondStatus(request, 404, "Not Found");
    }
    // The bytes keep the mapping alive, so the mapping's own reference can go right away.
    GBytes* all = g_mapped_file_get_bytes(mapped);
    g_mapped_file_unref(mapped);
    goffset size = goffset(g_bytes_get_size(all));

    // Both ends are inclusive. For an empty file end is -1, which is why the length is worked out
    // separately below.
    goffset start = 0, end = size - 1;
    bool partial = false;
    SoupMessageHeaders* requestHeaders = webkit_uri_scheme_request_get_http_headers(request);
    const char* rangeHeader = requestHeaders ? soup_message_headers_get_one(requestHeaders, "Range") : nullptr;
    auto range = rangeHeader ? platform::ByteRange::parse(rangeHeader, std::uint64_t(size)) : platform::ByteRange {};
    if (range.kind == platform::ByteRange::Kind::Unsatisfiable) {
        g_bytes_unref(all);
        SoupMessageHeaders* headers = statusHeaders();
        std::string unsatisfied = "bytes */" + std::to_string(size);
        soup_message_headers_append(headers, "Content-Range", unsatisfied.c_str());
        return respondStatus(request, 416, "Range Not Satisfiable", headers);
    }
    if (range.kind == platform::ByteRange::Kind::Partial) {
        start = goffset(range.start);
        end = goffset(range.end);
        partial = true;
    }
    // For a range of 200 to 499 in a file of 1000 bytes this gives 499 - 200 + 1 = 300, sent as
    // 206 with "bytes 200-499/1000".
    goffset length = size == 0 ? 0 : end - start + 1;
    // A view into the mapping, not a copy: it holds a reference to the whole, so releasing that
    // next is fine.
    GBytes* body = g_bytes_new_from_bytes(all, gsize(start), gsize(length));
    g_bytes_unref(all);
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(body));
    g_bytes_unref(body);

    auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), length));
    // The name comes from the file found and not from the URL, so "/deep/route" answered by
    // index.html is sent as text/html.
    auto name = file->path.filename().string();
    std::string mime(container ? containerMimeType(name) : mimeType(name));
    webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
    // The headers replace what WebKit would derive, so they name the type and length too.
    SoupMessageHeaders* headers = statusHeaders();
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    soup_message_headers_set_content_length(headers, length);
    soup_message_headers_append(headers, "Accept-Ranges", "bytes");
    // The web view may keep a copy but must ask again before using it, so a changed file shows at
    // the next load.
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    if (partial) {
        webkit_uri_scheme_response_set_status(response.get(), 206, "Partial Content");
        soup_message_headers_set_content_range(headers, start, end, size);
    } else {
        webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    }
    // Hands the headers over to the response, so they are not freed here.
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

} // namespace calvento::gtk
