#pragma once

// The notification agent, the program `calvento-agent` (which `calvento
// agent` runs): one per session, owning the bus name
// app.calvento.NotificationAgent. It fires the scheduled notifications of
// every application that is not running (platform::NotificationAgent), shows
// them through the desktop's notification server, and starts the
// application when the user answers one. An application with notifications
// pending tells it so (Take); the agent then waits on that store's owner
// lock, which the kernel lets go however the application's process ends, and
// fires from the store at once. An application that starts asks for its store
// back (Release). The agent exits when nothing is pending, no store is waited
// for and nothing it showed waits for the user. It needs only GLib/GIO,
// SQLite and the notification core: no toolkit.
//
// `calvento-agent --status` prints, per application, the pending count and
// the next due moment.

#include "platform/TaskQueue.h"

#include <glib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace calvento::glib {

// The agent's program: calvento-agent beside the running program (installed
// or packaged), else the one this build made; empty when neither is there.
std::filesystem::path notificationAgentProgram();

int runNotificationAgent(const std::vector<std::string>& args);

// The application side:
// The agent lets go of the store of `bundleIdentifier` (when it holds it);
// returns once it has.
void askNotificationAgentToRelease(const std::string& bundleIdentifier);
// The application has notifications pending (it schedules, starts with some,
// or quits): the agent fires them whenever the application is not running,
// started first when it does not run. Blocks until the agent answered.
void handNotificationsToAgent(const std::string& bundleIdentifier);
// The permission of an application changed: the agent reads its stores again.
void tellNotificationAgentSettingsChanged();

// The application's side for its whole run: while it has notifications
// pending the agent waits on its store. It tells the agent at once when some
// are pending, and again whenever the agent's bus name goes away with some
// pending (the agent was killed or crashed), which starts a new one. The
// calls go through `queue`, since starting the agent takes a moment; the
// watch runs on the main loop. Main thread only.
class NotificationAgentKeeper {
public:
    NotificationAgentKeeper(std::string bundleIdentifier, std::function<bool()> pending, std::shared_ptr<platform::TaskQueue> queue);
    ~NotificationAgentKeeper();
    NotificationAgentKeeper(const NotificationAgentKeeper&) = delete;
    NotificationAgentKeeper& operator=(const NotificationAgentKeeper&) = delete;

private:
    void tell();

    std::string m_bundleIdentifier;
    std::function<bool()> m_pending;
    std::shared_ptr<platform::TaskQueue> m_queue;
    guint m_watch { 0 };
    bool m_seen { false };
};

} // namespace calvento::glib
