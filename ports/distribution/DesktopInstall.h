#pragma once

// Installing an application bundle for the desktop, the freedesktop way:
//
//   calvento install BUNDLE [--system]
//   calvento uninstall BUNDLE [--system]
//
// install copies the bundle to a stable place (DATA/calvento/apps/<id>),
// writes DATA/applications/<id>.desktop (Exec runs `calvento open %u` on the
// copy, so an opened URL reaches the running instance or starts one with it
// as launch URL; one x-scheme-handler MIME type per CFBundleURLTypes scheme),
// puts the icon into DATA/icons/hicolor, refreshes the desktop's MIME cache
// and makes the application the default handler of its schemes, then reads
// the registration back and prints what holds. A per-user install also
// registers the notification agent, which fires the application's
// notifications while it is closed. DATA is $XDG_DATA_HOME
// (~/.local/share), or /usr/local/share with --system. uninstall removes
// exactly what install made. <id> is the application id (AppIdentity).

#include "base/Result.h"
#include "ports/distribution/AppIdentity.h"

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace calvento::distribution {

// What the desktop shows about an application beyond its name, from the
// bundle's Info.plist: CalventoComment (a string), CalventoCategories (an
// array of registered menu categories, or one string "Office;Utility;";
// Utility when absent) and CalventoKeywords (an array of search words).
inline constexpr const char* kCommentKey = "CalventoComment";
inline constexpr const char* kCategoriesKey = "CalventoCategories";
inline constexpr const char* kKeywordsKey = "CalventoKeywords";

struct DesktopMetadata {
    std::string comment;
    std::vector<std::string> categories;
    std::vector<std::string> keywords;
};
Result<DesktopMetadata> desktopMetadataOf(const platform::Bundle& bundle);

// Checks what a bundle asks of the desktop before anything is written: its
// URL schemes and its metadata. The error says what to change in Info.plist.
Result<DesktopMetadata> checkDesktopRegistration(const platform::Bundle& bundle, const AppIdentity& identity);

struct DesktopEntry {
    std::string name;
    std::vector<std::string> exec; // the program and its arguments; "%u" stays a field code
    std::string tryExec;           // the program whose absence hides the entry; empty for none
    std::string icon;              // an icon name; empty for none
    std::vector<std::string> schemes;
    std::string startupWmClass;
    DesktopMetadata metadata;

    // The entry's text, or the field that cannot be written.
    Result<std::string> text() const;
};

// The folders one installation writes into.
struct InstallPlace {
    std::filesystem::path data; // $XDG_DATA_HOME or /usr/local/share
    bool system { false };

    static InstallPlace forUser();
    static InstallPlace forSystem();

    std::filesystem::path bundleCopy(const AppIdentity& identity) const;
    std::filesystem::path applications() const { return data / "applications"; }
    std::filesystem::path desktopFile(const AppIdentity& identity) const;
    // The hicolor folder a PNG of that width goes in, or scalable for SVG.
    std::filesystem::path iconFile(const AppIdentity& identity) const;
};

// What install wrote into the user's mimeapps.list, kept beside the bundle
// copy so that uninstall takes back exactly that: per MIME type, the value
// written and the one it replaced (none: the key was absent).
struct MimeAppsChange {
    std::string mimeType;
    std::string wrote;
    std::optional<std::string> previous;
};
std::string mimeAppsRecordText(const std::vector<MimeAppsChange>& changes);
std::optional<std::vector<MimeAppsChange>> parseMimeAppsRecord(const std::string& text);
// The user's mimeapps.list with `changes` taken back: a key still holding
// what install wrote gets its previous value again, or goes; a key the user
// changed since stays as it is.
std::string takeBackMimeApps(const std::string& mimeAppsText, const std::vector<MimeAppsChange>& changes);

// The notification agent's registrations (its D-Bus service file and
// autostart entry) when they name a program that is gone, such as a build
// tree removed since: both files are removed and returned. Registrations of
// a program that exists stay.
std::vector<std::filesystem::path> forgetNotificationAgentOfMissingProgram();
struct AgentRegistrationRepair {
    enum class Kind {
        None, // nothing registered, or what is registered stays as it is
        TakenOver, // it named a program that is gone
        Direct, // it ran `<calvento> agent`, as earlier versions wrote it
    } kind { Kind::None };
    // What it names now (TakenOver, Direct).
    std::filesystem::path agentProgram;
};
// What a calvento that starts (`program`, whose agent is `agentProgram`)
// does with the agent's registrations. When they name a program that is
// gone (a build tree removed, a package replaced by another), they are
// pointed at agentProgram, so that notifications still fire after this one
// closes. When they name `<calvento> agent`, they name the agent that
// command runs (this one's, or calvento-agent beside that calvento) instead.
AgentRegistrationRepair repairNotificationAgentRegistration(
    const std::filesystem::path& program, const std::filesystem::path& agentProgram);

// The hicolor size folder for a square icon of that width ("256x256").
std::string hicolorSizeFolder(int width);

int runInstallCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int runUninstallCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Runs a tool to completion with the program's environment; its exit status,
// or -1 when it could not start. Standard output is collected when asked.
int runTool(const std::vector<std::string>& argv, std::string* output = nullptr, std::string* errors = nullptr);

} // namespace calvento::distribution
