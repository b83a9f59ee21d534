/*
 * Puts an application bundle on the desktop, for one user or the whole system, and takes it off
 * again. Install checks the bundle before touching the disk, copies it to a fixed folder, derives
 * the icon and desktop entry from that copy, then lets external tools register the URL schemes.
 * Uninstall keeps no record of what was installed: it recomputes the paths from the installed copy
 * through the same InstallPlace methods, so it has to read that copy before deleting it. Changing
 * a path rule therefore also changes what uninstall finds of earlier installs.
 */
#include "ports/gtk/DesktopInstall.h"

#include "platform/Languages.h"
#include "platform/notifications/NotificationAgentFiles.h"
#include "ports/gtk/InstallLayout.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

namespace calvento::gtk {

namespace fs = std::filesystem;

namespace {

// Entries must be lower case, because isReservedScheme lowers its argument before comparing.
constexpr std::array kReservedSchemes { "http", "https", "file", "ftp", "ws", "wss", "mailto", "javascript", "data",
    "about", "blob" };

// ASCII only and independent of the locale, so the bytes of UTF-8 characters pass through
// unchanged.
std::string lower(std::string text)
{
    for (auto& c : text)
        c = static_cast<char>(g_ascii_tolower(c));
    return text;
}

struct Arguments {
    fs::path bundle;
    bool system { false };
};

// Accepts --system before or after the bundle. Only words starting with "--" count as options, so
// "-x" is taken as a bundle path. On nullopt the message is already on err and the callers return
// 2.
std::optional<Arguments> parseArguments(const char* command, const std::vector<std::string>& args, std::ostream& err)
{
    Arguments parsed;
    std::vector<std::string> positional;
    for (auto& a : args) {
        if (a == "--system")
            parsed.system = true;
        else if (a.rfind("--", 0) == 0) {
            err << "calvento " << command << ": unknown option \"" << a << "\"\n";
            return std::nullopt;
        } else
            positional.push_back(a);
    }
    if (positional.size() != 1) {
        err << "calvento " << command << ": usage: calvento " << command << " BUNDLE [--system]\n";
        return std::nullopt;
    }
    // Made absolute without resolving symlinks; the folder need not exist yet, as openBundle
    // checks that.
    parsed.bundle = fs::absolute(positional[0]);
    return parsed;
}

// The bundle and who it is; a message on err when it is not usable.
std::optional<std::pair<std::shared_ptr<platform::Bundle>, AppIdentity>> openBundle(const fs::path& folder, std::ostream& err)
{
    std::error_code ec;
    // The error_code overload turns an unreadable path into a plain "no" instead of an exception.
    if (!fs::is_regular_file(folder / "Info.plist", ec)) {
        err << "calvento: no application bundle (Info.plist) at " << folder.string() << "\n";
        return std::nullopt;
    }
    auto bundle = platform::Bundle::open(folder, platform::userLanguagesFromProcessEnvironment());
    if (!bundle.ok() || !(*bundle)->infoDictionary()) {
        err << "calvento: the Info.plist of " << folder.string() << " cannot be read\n";
        return std::nullopt;
    }
    auto identity = AppIdentity::of(**bundle);
    // The identifier is required because the installed file names must be specific to one
    // application.
    if (identity.bundleIdentifier.empty()) {
        err << "calvento: the bundle " << folder.string() << " has no CFBundleIdentifier\n";
        return std::nullopt;
    }
    return std::pair { *bundle, identity };
}

// Writes to a ".new" sibling and renames it over the target. Both are in the same folder, so the
// rename replaces the file in one step and a desktop watching the folder sees the old entry or the
// new one, not half of it. The mode is set before the rename for the same reason.
bool writeFile(const fs::path& file, const std::string& text, fs::perms perms, std::ostream& err)
{
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    auto temporary = file;
    temporary += ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        // Small texts stay in the stream's buffer, so a full disk shows up only at this flush.
        if (!out.flush()) {
            err << "calvento: cannot write " << file.string() << "\n";
            return false;
        }
    }
    fs::permissions(temporary, perms, ec);
    fs::rename(temporary, file, ec);
    if (ec) {
        err << "calvento: cannot write " << file.string() << ": " << ec.message() << "\n";
        return false;
    }
    return true;
}

// Removes the folders on the way from `leaf` up to (not including) `top`
// that are left empty.
void removeEmptyParents(fs::path leaf, const fs::path& top)
{
    std::error_code ec;
    // The length test stops the climb when leaf does not lie below top, where equality would never
    // be reached. A missing folder ends the loop as well. If a removal fails, the parent still
    // holds that folder, is not empty, and the next round stops.
    while (leaf != top && leaf.string().size() > top.string().size() && fs::is_directory(leaf, ec)
        && fs::is_empty(leaf, ec)) {
        fs::remove(leaf, ec);
        leaf = leaf.parent_path();
    }
}

fs::path mimeAppsList()
{
    return fs::path(g_get_user_config_dir()) / "mimeapps.list";
}

// Takes the desktop entry out of every association in mimeapps.list that
// names it; drops keys left empty, and the file when nothing is left in it.
void forgetAssociations(const std::string& desktopFile)
{
    auto path = mimeAppsList();
    std::ifstream in(path);
    if (!in)
        return;
    std::ostringstream kept;
    std::string line;
    bool anyEntry = false;
    bool changed = false;
    while (std::getline(in, line)) {
        auto equals = line.find('=');
        // Group headers, comments and blank lines are copied as they are; a comment containing '='
        // must not be parsed as a key.
        if (line.empty() || line[0] == '[' || line[0] == '#' || equals == std::string::npos) {
            kept << line << "\n";
            continue;
        }
        std::string key = line.substr(0, equals);
        std::string rest;
        std::istringstream values(line.substr(equals + 1));
        std::string value;
        // With a.desktop as the entry to forget, "x-scheme-handler/foo=a.desktop;b.desktop;"
        // becomes "x-scheme-handler/foo=b.desktop;", and a line naming a.desktop alone is dropped.
        // The order of the remaining handlers is their preference and is kept.
        while (std::getline(values, value, ';')) {
            if (value.empty())
                continue;
            if (value == desktopFile) {
                changed = true;
                continue;
            }
            rest += value + ";";
        }
        if (rest.empty())
            continue;
        anyEntry = true;
        kept << key << "=" << rest << "\n";
    }
    in.close();
    // The rebuilt text may differ in its semicolons even when nothing matched, so the user's file
    // is left untouched in that case.
    if (!changed)
        return;
    std::error_code ec;
    // Only headers, comments and blank lines would remain.
    if (!anyEntry) {
        fs::remove(path, ec);
        return;
    }
    std::ofstream(path, std::ios::trunc) << kept.str();
}

// Failures are reported but not returned: the files are in place by then, and the cache can be
// rebuilt later. Status -1 from runTool means the tool could not be started, any other nonzero
// value that it ran and failed.
void refreshDesktopDatabase(const InstallPlace& place, std::ostream& err)
{
    std::string errors;
    int status = runTool({ "update-desktop-database", place.applications().string() }, nullptr, &errors);
    if (status == -1)
        err << "calvento: update-desktop-database is missing (desktop-file-utils); the desktop may not see the "
               "URL schemes until its MIME cache is rebuilt\n";
    else if (status != 0)
        err << "calvento: update-desktop-database failed: " << errors;
}

} // namespace

// URL schemes are case-insensitive, so "HTTP" is refused like "http".
bool isReservedScheme(const std::string& scheme)
{
    auto l = lower(scheme);
    return std::find(kReservedSchemes.begin(), kReservedSchemes.end(), l) != kReservedSchemes.end();
}

// Returns the scheme as the bundle spells it, for use in the error message.
std::optional<std::string> firstReservedScheme(const std::vector<std::string>& schemes)
{
    for (auto& s : schemes) {
        if (isReservedScheme(s))
            return s;
    }
    return std::nullopt;
}

// Keeps a value on one line. A newline in a display name would otherwise end the value, and the
// text after it would be read as another key of the entry.
std::string escapeDesktopValue(const std::string& value)
{
    std::string out;
    for (char c : value) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

// Quotes one argument for the Exec key. The field codes %u and %U pass through for the launcher to
// replace; in any other argument '%' is doubled so that it stays literal, and "50%" becomes 50%%.
// An empty argument becomes "" because it would otherwise vanish from the command line.
std::string quoteExecArgument(const std::string& argument)
{
    if (argument == "%u" || argument == "%U")
        return argument;
    static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    bool quote = argument.empty() || argument.find_first_of(kReserved) != std::string::npos;
    std::string out;
    for (char c : argument) {
        // Inside double quotes only these four characters need a backslash. The argument a b$c
        // gives "a b\$c", and text() then doubles the backslash, so the file holds "a b\\$c"; the
        // desktop undoes the two layers in reverse order.
        if (c == '%')
            out += "%%";
        else if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            out += std::string("\\") + c;
        else
            out += c;
    }
    return quote ? "\"" + out + "\"" : out;
}

std::string DesktopEntry::text() const
{
    std::string line;
    for (auto& a : exec)
        line += (line.empty() ? "" : " ") + quoteExecArgument(a);
    std::ostringstream out;
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Version=1.4\n"
        << "Name=" << escapeDesktopValue(name) << "\n";
    if (!comment.empty())
        out << "Comment=" << escapeDesktopValue(comment) << "\n";
    // The string escapes apply to the quoted Exec line as well.
    out << "Exec=" << escapeDesktopValue(line) << "\n";
    if (!icon.empty())
        out << "Icon=" << escapeDesktopValue(icon) << "\n";
    out << "Terminal=false\n";
    // Lowered here and in runInstallCommand alike, so the types the entry declares match those
    // given to xdg-mime.
    if (!schemes.empty()) {
        out << "MimeType=";
        for (auto& s : schemes)
            out << "x-scheme-handler/" << lower(s) << ";";
        out << "\n";
    }
    if (!startupWmClass.empty())
        out << "StartupWMClass=" << escapeDesktopValue(startupWmClass) << "\n";
    return out.str();
}

// The user's folder follows XDG_DATA_HOME, with ~/.local/share as the default.
InstallPlace InstallPlace::forUser() { return { g_get_user_data_dir(), false }; }
InstallPlace InstallPlace::forSystem() { return { "/usr/local/share", true }; }

fs::path InstallPlace::bundleCopy(const AppIdentity& identity) const
{
    return data / "calvento" / "apps" / identity.applicationId;
}

fs::path InstallPlace::desktopFile(const AppIdentity& identity) const
{
    return applications() / identity.desktopFileName();
}

// A tie goes to the smaller size, since only a strictly smaller distance replaces the best: 28 is
// 4 away from both 24 and 32 and gives "24x24". A width of 1024 gives "512x512".
std::string hicolorSizeFolder(int width)
{
    // The sizes the hicolor theme lists; any other goes to the nearest.
    static constexpr int kSizes[] = { 16, 22, 24, 32, 36, 48, 64, 72, 96, 128, 192, 256, 512 };
    int best = kSizes[0];
    for (int s : kSizes) {
        if (std::abs(s - width) < std::abs(best - width))
            best = s;
    }
    return std::to_string(best) + "x" + std::to_string(best);
}

// The path depends on the pixel width of the image, so the icon file must still be readable when
// this is called. A PNG whose size cannot be read goes to 256x256.
fs::path InstallPlace::iconFile(const AppIdentity& identity) const
{
    auto apps = [&](const std::string& size) { return data / "icons" / "hicolor" / size / "apps"; };
    if (identity.iconExtension() == "svg")
        return apps("scalable") / (identity.applicationId + ".svg");
    auto size = identity.iconFile ? pngSize(*identity.iconFile) : std::nullopt;
    return apps(hicolorSizeFolder(size ? size->first : 256)) / (identity.applicationId + ".png");
}

// Runs a program found on PATH, without a shell, and waits for it. Returns 0 on success, its exit
// code when it fails, 1 when a signal ended it and -1 when it could not be started. A null output
// or errors discards that stream; on -1 neither string is changed.
int runTool(const std::vector<std::string>& argv, std::string* output, std::string* errors)
{
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // GLib finds the end of the arguments by this null.
    args.push_back(nullptr);
    char* out = nullptr;
    char* errs = nullptr;
    int status = 0;
    GError* error = nullptr;
    auto flags = GSpawnFlags(G_SPAWN_SEARCH_PATH | (output ? 0 : G_SPAWN_STDOUT_TO_DEV_NULL)
        | (errors ? 0 : G_SPAWN_STDERR_TO_DEV_NULL));
    if (!g_spawn_sync(nullptr, args.data(), nullptr, flags, nullptr, nullptr, output ? &out : nullptr,
            errors ? &errs : nullptr, &status, &error)) {
        g_error_free(error);
        return -1;
    }
    if (output)
        *output = out ? out : "";
    if (errors)
        *errors = errs ? errs : "";
    g_free(out);
    g_free(errs);
    return g_spawn_check_wait_status(status, nullptr) ? 0 : (WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// Returns 2 for bad arguments, and 1 when the bundle is refused, a file cannot be written or a
// scheme does not end up with this application. In that last case the files stay installed.
int runInstallCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    auto parsed = parseArguments("install", args, err);
    if (!parsed)
        return 2;
    auto opened = openBundle(parsed->bundle, err);
    if (!opened)
        return 1;
    auto& identity = opened->second;
    if (auto reserved = firstReservedScheme(identity.schemes)) {
        err << "calvento: the bundle asks for the URL scheme \"" << *reserved
            << "\", which belongs to the web browser or the system and cannot be taken by an application; "
               "remove it from CFBundleURLTypes\n";
        return 1;
    }
    std::error_code ec;
    if (!fs::is_regular_file(parsed->bundle / "public" / "index.html", ec)) {
        err << "calvento: the bundle " << parsed->bundle.string() << " has no web layer (public/index.html)\n";
        return 1;
    }
    for (auto& scheme : identity.schemes) {
        // Only a note; the install goes on.
        if (scheme.find_first_of("0123456789") != std::string::npos)
            err << "calvento: note: the URL scheme \"" << scheme << "\" has a digit; xdg-open of xdg-utils 1.1 "
                   "takes such URLs for file names (the desktops' own openers do not)\n";
    }
    auto place = parsed->system ? InstallPlace::forSystem() : InstallPlace::forUser();

    // The stable copy the desktop entry runs; a new install replaces it.
    auto copy = place.bundleCopy(identity);
    auto source = fs::weakly_canonical(parsed->bundle, ec);
    // Installing from the installed copy itself is allowed, and removing the target first would
    // then delete the source. Otherwise the old copy goes entirely, so files dropped from a newer
    // bundle do not linger.
    if (source != fs::weakly_canonical(copy, ec)) {
        fs::remove_all(copy, ec);
        fs::create_directories(copy.parent_path(), ec);
        fs::copy(parsed->bundle, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        if (ec) {
            err << "calvento: cannot copy the bundle to " << copy.string() << ": " << ec.message() << "\n";
            return 1;
        }
    }
    // The copy's icon is the one installed, so that uninstall finds the same.
    auto installedBundle = platform::Bundle::open(copy, {});
    // If the copy cannot be opened again, the identity read from the source bundle stands in.
    AppIdentity installed = installedBundle.ok() ? AppIdentity::of(**installedBundle) : identity;

    DesktopEntry entry;
    entry.name = installed.displayName;
    // Started without a URL, the launcher drops %u and the bundle path is still passed.
    entry.exec = { programPath().string(), "open", "%u", copy.string() };
    entry.schemes = installed.schemes;
    entry.startupWmClass = installed.applicationId;
    if (installed.iconFile) {
        auto icon = place.iconFile(installed);
        fs::create_directories(icon.parent_path(), ec);
        // Overwriting lets a second install replace the icon.
        fs::copy_file(*installed.iconFile, icon, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            err << "calvento: cannot install the icon to " << icon.string() << ": " << ec.message() << "\n";
            return 1;
        }
        // A theme icon name, without folder or extension; it has to equal the base name that
        // iconFile gives the file.
        entry.icon = installed.applicationId;
    }
    // Some desktops launch only entries that are executable.
    auto desktopFile = place.desktopFile(installed);
    // Written after the bundle and the icon, so the entry does not appear before what it refers
    // to. writeFile reports its own failure.
    if (!writeFile(desktopFile, entry.text(), fs::perms(0755), err))
        return 1;
    out << "installed " << installed.displayName << " (" << installed.bundleIdentifier << ")\n"
        << "  bundle        " << copy.string() << "\n"
        << "  desktop entry " << desktopFile.string() << "\n";
    if (installed.iconFile)
        out << "  icon          " << place.iconFile(installed).string() << "\n";
    refreshDesktopDatabase(place, err);

    int status = 0;
    for (auto& scheme : installed.schemes) {
        auto type = "x-scheme-handler/" + lower(scheme);
        // A system install offers the handler to every user; choosing the
        // default stays each user's own.
        if (!place.system && runTool({ "xdg-mime", "default", installed.desktopFileName(), type }) != 0) {
            err << "calvento: xdg-mime could not make " << installed.desktopFileName() << " the handler of " << type
                << " (is xdg-utils installed?)\n";
            status = 1;
        }
        std::string answer;
        // Asks what the desktop will really use, because xdg-mime can succeed while another
        // setting still wins. For a user install a different answer makes the status 1; for a
        // system install it is only shown.
        runTool({ "xdg-mime", "query", "default", type }, &answer);
        while (!answer.empty() && (answer.back() == '\n' || answer.back() == ' '))
            answer.pop_back();
        out << "  " << lower(scheme) << "://  opens with " << (answer.empty() ? "(nothing)" : answer) << "\n";
        if (!place.system && answer != installed.desktopFileName())
            status = 1;
    }
    // The agent serves every application of the user; uninstall leaves it.
    if (!place.system) {
        if (auto agent = platform::registerNotificationAgent(programPath()); agent.ok())
            out << "  notification agent " << agent->dbusService.string() << "\n";
        else
            err << "calvento: the notification agent is not registered: " << agent.error().description << "\n";
    }
    return status;
}

// The bundle named here only identifies the application; the files removed are those under the
// install place. Finding nothing to remove still returns 0.
int runUninstallCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    auto parsed = parseArguments("uninstall", args, err);
    if (!parsed)
        return 2;
    auto opened = openBundle(parsed->bundle, err);
    if (!opened)
        return 1;
    auto place = parsed->system ? InstallPlace::forSystem() : InstallPlace::forUser();
    auto copy = place.bundleCopy(opened->second);
    // What install made follows from the installed copy (its icon may differ
    // from the one in the bundle named here).
    auto installedBundle = platform::Bundle::open(copy, {});
    AppIdentity identity = installedBundle.ok() && (*installedBundle)->infoDictionary()
        ? AppIdentity::of(**installedBundle)
        : opened->second;

    std::error_code ec;
    bool removedAny = false;
    auto remove = [&](const fs::path& path, const fs::path& top) {
        // False when the path did not exist, so nothing is reported for it, but empty folders
        // above it are still cleared.
        if (fs::remove(path, ec)) {
            out << "  removed " << path.string() << "\n";
            removedAny = true;
        }
        removeEmptyParents(path.parent_path(), top);
    };
    out << "uninstalling " << identity.displayName << " (" << identity.bundleIdentifier << ")\n";
    // Must come before the copy is deleted: identity.iconFile normally lies inside it, and
    // iconFile needs the image's size to find the right folder.
    if (identity.iconFile)
        remove(place.iconFile(identity), place.data);
    remove(place.desktopFile(identity), place.data);
    if (fs::exists(copy, ec)) {
        fs::remove_all(copy, ec);
        out << "  removed " << copy.string() << "\n";
        removedAny = true;
        removeEmptyParents(copy.parent_path(), place.data);
    }
    // mimeapps.list belongs to the current user, so a system uninstall does not touch it.
    if (!place.system)
        forgetAssociations(identity.desktopFileName());
    // The folder may be gone already if the desktop entry was the last file in it.
    if (fs::is_directory(place.applications(), ec)) {
        refreshDesktopDatabase(place, err);
        // A cache that lists nothing is all that install left there.
        bool onlyCache = true;
        for (auto& e : fs::directory_iterator(place.applications(), ec))
            onlyCache = onlyCache && e.path().filename() == "mimeinfo.cache";
        // Also true for an empty folder; the cache then cannot be opened, counts as listing
        // nothing, and the folder is removed.
        if (onlyCache) {
            std::ifstream cache(place.applications() / "mimeinfo.cache");
            std::string line;
            bool lists = false;
            while (std::getline(cache, line))
                lists = lists || (line.find('=') != std::string::npos);
            // An association in the cache is a line with '='; a lone group header has none.
            if (!lists) {
                fs::remove(place.applications() / "mimeinfo.cache", ec);
                removeEmptyParents(place.applications(), place.data);
            }
        }
    }
    if (!removedAny)
        out << "  nothing was installed\n";
    return 0;
}

} // namespace calvento::gtk
