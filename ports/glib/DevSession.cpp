#include "ports/glib/DevSession.h"

namespace calvento::glib {

namespace {

// Changes that arrive closer together than this are one save.
constexpr guint kDebounceMilliseconds = 150;

bool isLoopback(std::string_view host)
{
    if (host == "localhost" || host == "::1" || host == "[::1]")
        return true;
    auto address = GObjectPtr<GInetAddress>::adopt(g_inet_address_new_from_string(std::string(host).c_str()));
    return address && g_inet_address_get_is_loopback(address.get());
}

} // namespace

Result<std::string> devServerOrigin(const std::string& url)
{
    auto refuse = [&](const std::string& why) {
        return Error { "dev", 0, "dev --url " + url + ": " + why };
    };
    constexpr const char* kNotLoopback =
        "not a loopback URL: only a server on this machine (127.0.0.1, ::1 or localhost) gets the bridge";
    // The host as written: no loopback host needs a percent escape, and one
    // that hides a NUL or a dot ("localhost%00.evil.com") is read differently
    // by each resolver, so it is never taken for this machine.
    if (auto start = url.find("://"); start != std::string::npos) {
        auto authority = url.substr(start + 3);
        authority = authority.substr(0, authority.find_first_of("/?#"));
        if (authority.find('%') != std::string::npos)
            return refuse(kNotLoopback);
    }
    GErrorPtr error;
    GUri* uri = g_uri_parse(url.c_str(), GUriFlags(G_URI_FLAGS_SCHEME_NORMALIZE | G_URI_FLAGS_ENCODED), error.out());
    if (!uri)
        return refuse(error.message());
    std::string scheme = g_uri_get_scheme(uri);
    const char* hostText = g_uri_get_host(uri);
    std::string host = hostText ? hostText : "";
    int port = g_uri_get_port(uri);
    bool credentials = g_uri_get_userinfo(uri) != nullptr;
    g_uri_unref(uri);
    if (scheme != "http" && scheme != "https")
        return refuse("a dev server is reached over http or https");
    for (auto& c : host)
        c = char(g_ascii_tolower(c));
    if (credentials || !isLoopback(host))
        return refuse(kNotLoopback);
    if (host.find(':') != std::string::npos && host.front() != '[')
        host = "[" + host + "]";
    // A page's origin leaves out its scheme's default port.
    bool defaultPort = (scheme == "http" && port == 80) || (scheme == "https" && port == 443);
    return scheme + "://" + host + (port > 0 && !defaultPort ? ":" + std::to_string(port) : "");
}

std::string devSessionTitle(const std::string& displayName) { return displayName + " (developer session)"; }

FolderWatch::FolderWatch(const std::filesystem::path& folder, std::function<void()> reload, std::shared_ptr<Log> log)
    : m_reload(std::move(reload))
    , m_log(std::move(log))
{
    // A monitor sees one folder's entries; every folder below gets its own.
    watch(folder);
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec); !ec && it != std::filesystem::end(it);
         it.increment(ec))
        if (it->is_directory(ec))
            watch(it->path());
}

FolderWatch::~FolderWatch()
{
    if (m_pending)
        g_source_remove(m_pending);
    for (auto& monitor : m_monitors) {
        g_signal_handlers_disconnect_by_data(monitor.get(), this);
        g_file_monitor_cancel(monitor.get());
    }
}

void FolderWatch::watch(const std::filesystem::path& folder)
{
    auto file = GObjectPtr<GFile>::adopt(g_file_new_for_path(folder.c_str()));
    GErrorPtr error;
    auto monitor = GObjectPtr<GFileMonitor>::adopt(g_file_monitor_directory(file.get(), G_FILE_MONITOR_WATCH_MOVES, nullptr, error.out()));
    if (!monitor) {
        m_log->warn("dev: cannot watch " + folder.string() + ": " + error.message());
        return;
    }
    g_signal_connect(monitor.get(), "changed", G_CALLBACK(+[](GFileMonitor*, GFile* file, GFile*, GFileMonitorEvent event,
                                                         gpointer self) { static_cast<FolderWatch*>(self)->changed(file, event); }),
        this);
    m_monitors.push_back(std::move(monitor));
}

void FolderWatch::changed(GFile* file, GFileMonitorEvent event)
{
    // A file being written reports CHANGED many times and CHANGES_DONE_HINT
    // once it is closed: the page reloads on the latter, never mid-write.
    if (event == G_FILE_MONITOR_EVENT_CHANGED || event == G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED
        || event == G_FILE_MONITOR_EVENT_PRE_UNMOUNT || event == G_FILE_MONITOR_EVENT_UNMOUNTED)
        return;
    if (event == G_FILE_MONITOR_EVENT_CREATED || event == G_FILE_MONITOR_EVENT_MOVED_IN) {
        GCharPtr path(g_file_get_path(file));
        std::error_code ec;
        if (path && std::filesystem::is_directory(path.get(), ec))
            watch(path.get());
    }
    if (m_pending)
        g_source_remove(m_pending);
    m_pending = g_timeout_add(kDebounceMilliseconds, +[](gpointer data) -> gboolean {
        auto* self = static_cast<FolderWatch*>(data);
        self->m_pending = 0;
        self->m_log->info("dev: public/ changed, reloading");
        self->m_reload();
        return G_SOURCE_REMOVE;
    }, this);
}

} // namespace calvento::glib
