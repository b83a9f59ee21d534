#pragma once

// `calvento agent`: the per-session notification agent. It owns the bus name
// app.calvento.NotificationAgent, fires the scheduled notifications of every
// application that has no running instance (platform::NotificationAgent),
// shows them with the desktop presenter of the application, and starts the
// application when the user answers one. It watches each application's bus
// name: the application starting takes its store back, the application
// going away (quit or crash) hands it to the agent. It exits when nothing is
// pending and nothing it showed waits for the user.
//
// `calvento agent --status` prints, per application, the pending count and
// the next due moment.

#include <string>
#include <vector>

namespace calvento::gtk {

int runNotificationAgent(const std::vector<std::string>& args);

// The application side, for Program: the agent lets go of the store of
// `bundleIdentifier` (when it holds it); returns once it has.
void askNotificationAgentToRelease(const std::string& bundleIdentifier);
// The application quits with notifications pending: the agent fires them,
// started first when it does not run.
void handNotificationsToAgent(const std::string& bundleIdentifier);
// The permission of an application changed: the agent reads its stores again.
void tellNotificationAgentSettingsChanged();

} // namespace calvento::gtk
