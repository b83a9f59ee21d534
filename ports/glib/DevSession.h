#pragma once

// `calvento dev [BUNDLE] [--url http://127.0.0.1:PORT/]`: a developer
// session. With --url the page comes from a dev server on a loopback
// address, and that one origin (exactly: scheme, host and port) gets the
// bridge, localUrl and console forwarding as app://localhost does in `run`.
// Without it the bundle is served as in `run` and the page reloads when a
// file under public/ changes. Either way F5 / Ctrl+R reload, F12 /
// Ctrl+Shift+I open the web inspector, and the title says it is a
// developer session.

#include "bridge/Log.h"
#include "base/Result.h"
#include "ports/glib/GObjectPtr.h"

#include <gio/gio.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace calvento::glib {

// The origin of a loopback dev server URL ("http://127.0.0.1:5173"), or why
// it cannot be one.
Result<std::string> devServerOrigin(const std::string& url);

std::string devSessionTitle(const std::string& displayName);

// Calls reload() once, a moment after the last of a burst of changes to any
// file under the folder.
class FolderWatch {
public:
    FolderWatch(const std::filesystem::path& folder, std::function<void()> reload, std::shared_ptr<Log> log);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

private:
    void watch(const std::filesystem::path& folder);
    void changed(GFile* file, GFileMonitorEvent event);

    std::function<void()> m_reload;
    std::shared_ptr<Log> m_log;
    std::vector<GObjectPtr<GFileMonitor>> m_monitors;
    guint m_pending { 0 };
};

} // namespace calvento::glib
