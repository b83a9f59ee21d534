#pragma once

// The files through which the notification agent is found and finds the
// applications it fires for:
// - its D-Bus activation file, $XDG_DATA_HOME/dbus-1/services/<bus name>.service,
//   and its login entry, $XDG_CONFIG_HOME/autostart/<bus name>.desktop, both
//   naming the agent's program (calvento-agent, beside calvento); earlier
//   versions named `<calvento> agent`, which still runs it;
// - per application, beside its notification store, the launch record: the
//   program, bundle and container it last ran with, so that the user's answer
//   can start it again the same way, and its icon for the notifications shown.

#include "base/Result.h"

#include <filesystem>
#include <optional>
#include <string>

namespace calvento::platform {

inline constexpr const char* kNotificationAgentBusName = "app.calvento.NotificationAgent";
// The agent's program, installed and packaged beside calvento.
inline constexpr const char* kNotificationAgentProgramName = "calvento-agent";

struct NotificationAgentRegistration {
    std::filesystem::path dbusService;
    std::filesystem::path autostart;
};

// Writes (or rewrites, when they name another program) both registration
// files for `agentProgram`, the absolute path of calvento-agent. Idempotent.
Result<NotificationAgentRegistration> registerNotificationAgent(const std::filesystem::path& agentProgram);
// Where registerNotificationAgent writes, from the environment.
Result<NotificationAgentRegistration> notificationAgentRegistrationPaths();

struct LaunchRecord {
    std::filesystem::path program;
    std::filesystem::path bundle;
    std::optional<std::filesystem::path> container; // none: the bundle's default container
    // The application's icon as the desktop's notifications name it (a file
    // URI or an icon name); empty: none.
    std::string icon;
    // The button of a notification's default action in the application's
    // language (the agent serves applications of several languages at
    // once); empty: the agent's own "Open".
    std::string openLabel;
};

// storeFolder: the folder of the application's notification store.
Result<void> writeLaunchRecord(const std::filesystem::path& storeFolder, const LaunchRecord& record);
std::optional<LaunchRecord> readLaunchRecord(const std::filesystem::path& storeFolder);

} // namespace calvento::platform
