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

#include "ports/gtk/AppIdentity.h"

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace calvento::gtk {

// Schemes that belong to the web or the system; no application may take them.
bool isReservedScheme(const std::string& scheme);
std::optional<std::string> firstReservedScheme(const std::vector<std::string>& schemes);

// One argument of an Exec line, quoted where the desktop entry format asks.
std::string quoteExecArgument(const std::string& argument);
// A string value of a desktop entry key, with its escapes.
std::string escapeDesktopValue(const std::string& value);

struct DesktopEntry {
    std::string name;
    std::vector<std::string> exec; // the program and its arguments; "%u" stays a field code
    std::string icon;               // an icon name; empty for none
    std::vector<std::string> schemes;
    std::string startupWmClass;
    std::string comment;

    std::string text() const;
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

// The hicolor size folder for a square icon of that width ("256x256").
std::string hicolorSizeFolder(int width);

int runInstallCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int runUninstallCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Runs a tool to completion with the program's environment; its exit status,
// or -1 when it could not start. Standard output is collected when asked.
int runTool(const std::vector<std::string>& argv, std::string* output = nullptr, std::string* errors = nullptr);

} // namespace calvento::gtk
