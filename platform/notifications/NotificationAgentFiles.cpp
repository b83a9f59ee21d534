/*
 * Writes the two registration files that let D-Bus and the desktop's login start the agent, and
 * writes and reads the launch record kept in each application's store folder. Contents are built
 * in memory first and then go through writeFile(), which leaves an unchanged file alone and
 * replaces others by renaming. The launch record is plain key=value lines without escaping, so the
 * writer refuses line breaks and the reader can split at the first equals sign.
 */
#include "platform/notifications/NotificationAgentFiles.h"

#include "platform/XdgDirectories.h"
#include "platform/formats/KeyFileWriter.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace calvento::platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLaunchRecordName = "launch";

// The variable's name goes into the error, so the user learns what to set.
Result<fs::path> xdgFolder(XdgBaseDirectory which)
{
    if (auto folder = xdgBaseDirectory(which))
        return *folder;
    return Error { "notification-agent", 0, "Neither " + std::string(xdgVariable(which)) + " nor HOME is set" };
}

// Written beside, then renamed over: a reader never sees half a file.
Result<void> writeFile(const fs::path& file, const std::string& contents)
{
    std::error_code ec;
    // The error is not checked here: if the folder is missing, writing the temporary file below
    // fails and reports it.
    fs::create_directories(file.parent_path(), ec);
    {
        std::ifstream existing(file, std::ios::binary);
        std::stringstream current;
        current << existing.rdbuf();
        // Equal contents need no write, which makes repeated registration cheap and keeps the
        // file's modification time.
        if (existing && current.str() == contents)
            return {};
    }
    // In the same folder, because a rename is atomic only within one file system. The process id
    // keeps two writers apart: process 4242 writes "launch.tmp4242".
    auto temporary = file;
    temporary += ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << contents;
        // Flushed explicitly, so that a full disk is noticed before the rename; the destructor
        // would swallow the error and a truncated file would replace the good one.
        if (!out.flush())
            return Error { "notification-agent", 0, "Cannot write " + temporary.string() };
    }
    fs::rename(temporary, file, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return Error { "notification-agent", 0, "Cannot write " + file.string() };
    }
    return {};
}

// A line break inside a value would begin a new entry: an icon of "a\nprogram=/x" would be read
// back as a second program line.
bool isLine(const std::string& text) { return text.find('\n') == std::string::npos && text.find('\r') == std::string::npos; }

} // namespace

Result<NotificationAgentRegistration> notificationAgentRegistrationPaths()
{
    auto data = CALVENTO_TRY(xdgFolder(XdgBaseDirectory::Data));
    auto config = CALVENTO_TRY(xdgFolder(XdgBaseDirectory::Config));
    return NotificationAgentRegistration {
        data / "dbus-1" / "services" / (std::string(kNotificationAgentBusName) + ".service"),
        config / "autostart" / (std::string(kNotificationAgentBusName) + ".desktop"),
    };
}

Result<NotificationAgentRegistration> registerNotificationAgent(const fs::path& agentProgram)
{
    // D-Bus and the desktop start the program from a working directory of their own, so a relative
    // path would not lead to it.
    if (!agentProgram.is_absolute() || !isLine(agentProgram.string()))
        return Error { "notification-agent", 0, "Not a usable program path: " + agentProgram.string() };
    auto paths = CALVENTO_TRY(notificationAgentRegistrationPaths());
    // The agent's own program: through `calvento agent` every start would
    // first load the toolkit and the web engine only to run this one.
    auto dbusService = CALVENTO_TRY(KeyFileWriter("D-BUS Service")
                                        .string("Name", kNotificationAgentBusName)
                                        .dbusExec("Exec", { agentProgram.string() })
                                        .finish());
    // TryExec: once the program is gone, the desktop does not start the entry.
    auto autostart = CALVENTO_TRY(KeyFileWriter("Desktop Entry")
                                      .string("Type", "Application")
                                      .localeString("Name", "Calvento notifications")
                                      .localeString("Comment",
                                          "Shows the scheduled notifications of Calvento applications that are not running")
                                      .exec("Exec", { agentProgram.string() })
                                      .string("TryExec", agentProgram.string())
                                      .boolean("NoDisplay", true)
                                      .boolean("Terminal", false)
                                      .boolean("X-GNOME-Autostart-enabled", true)
                                      .finish());
    // Both texts are complete before the first write, so a formatting error leaves the existing
    // files as they were. If only the second write fails, calling again is enough: the first file
    // is then found unchanged.
    CALVENTO_TRY_VOID(writeFile(paths.dbusService, dbusService));
    CALVENTO_TRY_VOID(writeFile(paths.autostart, autostart));
    return paths;
}

Result<void> writeLaunchRecord(const fs::path& storeFolder, const LaunchRecord& record)
{
    auto line = [](const char* key, const fs::path& value) { return std::string(key) + "=" + value.string() + "\n"; };
    if (!isLine(record.program.string()) || !isLine(record.bundle.string())
        || (record.container && !isLine(record.container->string())) || !isLine(record.icon) || !isLine(record.openLabel))
        return Error { "notification-agent", 0, "A path with a line break cannot be recorded" };
    std::string contents = line("program", record.program) + line("bundle", record.bundle);
    // Optional values are left out rather than written empty: a "container=" line would be read
    // back as a container with an empty path, not as none.
    if (record.container)
        contents += line("container", *record.container);
    if (!record.icon.empty())
        contents += "icon=" + record.icon + "\n";
    if (!record.openLabel.empty())
        contents += "open-label=" + record.openLabel + "\n";
    return writeFile(storeFolder / kLaunchRecordName, contents);
}

// Returns nullopt when the file cannot be opened or does not give usable program and bundle paths.
// Unknown keys are ignored, and of a repeated key the last line wins.
std::optional<LaunchRecord> readLaunchRecord(const fs::path& storeFolder)
{
    std::ifstream in(storeFolder / kLaunchRecordName);
    if (!in)
        return std::nullopt;
    LaunchRecord record;
    std::string line;
    while (std::getline(in, line)) {
        // Only the first equals sign separates, so "program=/opt/a=b" gives the path "/opt/a=b".
        auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        auto key = line.substr(0, equals);
        fs::path value = line.substr(equals + 1);
        if (key == "program")
            record.program = value;
        else if (key == "bundle")
            record.bundle = value;
        else if (key == "container")
            record.container = value;
        else if (key == "icon")
            record.icon = line.substr(equals + 1);
        else if (key == "open-label")
            record.openLabel = line.substr(equals + 1);
    }
    // A path whose line was absent is empty and therefore not absolute, so this one test covers
    // both missing and relative paths.
    if (!record.program.is_absolute() || !record.bundle.is_absolute())
        return std::nullopt;
    return record;
}

} // namespace calvento::platform
