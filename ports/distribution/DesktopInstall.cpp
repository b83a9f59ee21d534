/*
 * Registers an application bundle with the user's or the machine's desktop and takes that
 * registration back. Install checks everything the bundle asks for, then copies the bundle, its
 * icon and its desktop entry to places derived from the application's identity, and refreshes the
 * MIME cache. For a per-user install it then makes the entry the default for its URL schemes and
 * registers the notification agent. Uninstall derives the same places from the installed copy, so
 * it must read that copy before deleting it. The two commands share a JSON record beside the copy
 * that says which defaults were replaced.
 */
#include "ports/distribution/DesktopInstall.h"

#include "base/Json.h"
#include "platform/Languages.h"
#include "platform/formats/AppUrlScheme.h"
#include "platform/formats/KeyFileWriter.h"
#include "platform/formats/MimeAppsList.h"
#include "platform/notifications/NotificationAgentFiles.h"
#include "ports/distribution/InstallLayout.h"
#include "ports/glib/GObjectPtr.h"
#include "ports/glib/NotificationAgentProgram.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace calvento::distribution {

namespace fs = std::filesystem;

namespace {

// ASCII only, so the result does not depend on the locale. The desktop entry, mimeapps.list and
// the xdg-mime query all build their type names through it, which keeps them equal: "MyNotes"
// becomes x-scheme-handler/mynotes in all three.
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

// Gives nullopt after writing a message, which both commands turn into exit status 2. Options may
// stand before or after the bundle. Whatever begins with "--" is taken for an option, so a folder
// named that way has to be given as ./--name.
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
    parsed.bundle = fs::absolute(positional[0]);
    return parsed;
}

// The bundle and who it is; a message on err when it is not usable.
std::optional<std::pair<std::shared_ptr<platform::Bundle>, AppIdentity>> openBundle(const fs::path& folder, std::ostream& err)
{
    std::error_code ec;
    // The error_code form makes a path that cannot be examined count as "no bundle" instead of
    // throwing.
    if (!fs::is_regular_file(folder / "Info.plist", ec)) {
        err << "calvento: no application bundle (Info.plist) at " << folder.string() << "\n";
        return std::nullopt;
    }
    auto bundle = platform::Bundle::openWithInfo(folder, platform::userLanguagesFromProcessEnvironment());
    if (!bundle.ok()) {
        err << "calvento: " << bundle.error().description << "\n";
        return std::nullopt;
    }
    auto identity = AppIdentity::of(**bundle);
    if (identity.bundleIdentifier.empty()) {
        err << "calvento: the bundle " << folder.string() << " has no CFBundleIdentifier\n";
        return std::nullopt;
    }
    return std::pair { *bundle, identity };
}

// Writes to FILE.new and renames that over the file, so a reader finds either the old text or the
// whole new one. The permissions are set before the rename, so the file has them from the moment
// it appears under its final name.
bool writeFile(const fs::path& file, const std::string& text, fs::perms perms, std::ostream& err)
{
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    auto temporary = file;
    temporary += ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        // A stream that failed to open also fails here, so this one test covers a missing folder,
        // a refused open and a full disk. The enclosing block closes the file before it is
        // renamed.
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
    // With top ~/.local/share and leaf ~/.local/share/icons/hicolor/48x48/apps, this climbs from
    // apps to icons while each is empty and stops at share. The length test ends the climb for a
    // leaf that does not lie below top. A leaf that is not there ends it at once, and its parents
    // are left alone.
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

// A missing or unreadable file reads as empty text. Callers count on this: without a record there
// are no earlier changes, and without a mimeapps.list the changes start from an empty list.
std::string readText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The record lies beside the copy, not in it: apps/ID has apps/ID.mimeapps.json. Install deletes
// the whole copy before it reads the earlier record, so a record inside would be lost on every
// second install.
fs::path mimeAppsRecord(const InstallPlace& place, const AppIdentity& identity)
{
    auto copy = place.bundleCopy(identity);
    return copy.parent_path() / (copy.filename().string() + ".mimeapps.json");
}

// Writes mimeapps.list, or removes it when nothing is left in it. A link
// (a file kept with the user's dotfiles) stays a link: its target is written.
bool storeMimeApps(const platform::MimeAppsList& list, std::ostream& err)
{
    auto path = mimeAppsList();
    std::error_code ec;
    bool link = fs::is_symlink(path, ec);
    if (link) {
        // writeFile renames over its path, which would put a plain file where the link was, so the
        // link is resolved first.
        auto target = fs::canonical(path, ec);
        if (!ec)
            path = target;
    }
    // An empty list behind a link is still written, because removing the path would remove the
    // link.
    if (list.empty() && !link) {
        fs::remove(path, ec);
        return true;
    }
    return writeFile(path, list.text(), fs::perms(0644), err);
}

// Must run after the desktop entry has been written or removed, since the tool builds its cache
// from the entries in that folder. A failure is only reported and does not change the exit status
// of either command.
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

// A missing key leaves its field empty, while a key of the wrong type is an error that names the
// key. The bundle may have no info dictionary at all, so each lookup tests for that first.
Result<DesktopMetadata> desktopMetadataOf(const platform::Bundle& bundle)
{
    DesktopMetadata metadata;
    const auto& info = bundle.infoDictionary();
    auto wrongType = [](const char* key, const char* expected) {
        return Error { "bundle", 0, std::string("the Info.plist key ") + key + " must be " + expected };
    };
    // Takes a key either as an array of strings or as one string with semicolons. Empty items are
    // dropped in both forms, which the category check below relies on.
    auto listOf = [&](const char* key, std::vector<std::string>& out) -> Result<void> {
        const Value* value = info ? info->find(key) : nullptr;
        if (!value)
            return {};
        if (auto* text = value->asString()) {
            std::string one;
            // The added ";" closes the last item, so "Office;Network" and "Office;Network;" both
            // give two items, and "a;;b" gives a and b.
            for (char c : *text + ";") {
                if (c != ';') {
                    one += c;
                } else if (!one.empty()) {
                    out.push_back(std::exchange(one, {}));
                }
            }
            return {};
        }
        if (!value->asArray())
            return wrongType(key, "an array of strings");
        for (auto& entry : *value->asArray()) {
            auto* text = entry.asString();
            if (!text)
                return wrongType(key, "an array of strings");
            if (!text->empty())
                out.push_back(*text);
        }
        return {};
    };
    if (const Value* comment = info ? info->find(kCommentKey) : nullptr) {
        if (!comment->asString())
            return wrongType(kCommentKey, "a string");
        metadata.comment = *comment->asString();
    }
    CALVENTO_TRY_VOID(listOf(kCategoriesKey, metadata.categories));
    CALVENTO_TRY_VOID(listOf(kKeywordsKey, metadata.keywords));
    for (auto& category : metadata.categories) {
        // all_of is true for an empty string, but listOf has already dropped those, so a category
        // that passes has at least one character.
        bool token = std::all_of(category.begin(), category.end(),
            [](char c) { return g_ascii_isalnum(c) || c == '-' || c == '_'; });
        if (!token)
            return Error { "bundle", 0,
                "the category \"" + category + "\" of " + kCategoriesKey
                    + " is not a menu category (letters, digits, \"-\" and \"_\", as in Office or X-MyGroup)" };
    }
    // Applies to a key that is present but holds no items, such as ";", as well as to a missing
    // one.
    if (metadata.categories.empty())
        metadata.categories = { "Utility" };
    for (auto& keyword : metadata.keywords) {
        // A semicolon separates the items of a list in a desktop entry, so such a keyword would be
        // read as two. Only the array form can bring one here, since the string form is split at
        // semicolons.
        if (keyword.find(';') != std::string::npos)
            return Error { "bundle", 0, std::string("a keyword of ") + kKeywordsKey + " holds a \";\"" };
    }
    return metadata;
}

// A dry run that writes nothing to disk: it builds an entry from the bundle's own texts and throws
// the result away, keeping only whether it could be built. The metadata is returned so that
// install need not read it again.
Result<DesktopMetadata> checkDesktopRegistration(const platform::Bundle& bundle, const AppIdentity& identity)
{
    CALVENTO_TRY_VOID(platform::checkAppUrlSchemes(identity.schemes));
    auto metadata = CALVENTO_TRY(desktopMetadataOf(bundle));
    // Every text from the bundle must fit the entry's format as it is.
    DesktopEntry probe;
    probe.name = identity.displayName;
    probe.exec = { "calvento" };
    probe.schemes = identity.schemes;
    probe.startupWmClass = identity.applicationId;
    probe.metadata = metadata;
    auto text = probe.text();
    if (!text.ok())
        return Error { "bundle", 0, "the desktop entry cannot hold the bundle's text: " + text.error().description };
    return metadata;
}

// Optional keys are left out when empty. The writer calls are not checked one by one, so finish()
// is where a value that cannot be written comes out as an error.
Result<std::string> DesktopEntry::text() const
{
    platform::KeyFileWriter entry("Desktop Entry");
    entry.string("Type", "Application").string("Version", "1.4").localeString("Name", name);
    if (!metadata.comment.empty())
        entry.localeString("Comment", metadata.comment);
    entry.exec("Exec", exec);
    if (!tryExec.empty())
        entry.string("TryExec", tryExec);
    if (!icon.empty())
        entry.string("Icon", icon);
    entry.boolean("Terminal", false);
    if (!schemes.empty()) {
        std::vector<std::string> types;
        for (auto& s : schemes)
            types.push_back("x-scheme-handler/" + lower(s));
        entry.strings("MimeType", types);
    }
    if (!metadata.categories.empty())
        entry.strings("Categories", metadata.categories);
    if (!metadata.keywords.empty())
        entry.localeStrings("Keywords", metadata.keywords);
    if (!startupWmClass.empty())
        entry.string("StartupWMClass", startupWmClass);
    return entry.finish();
}

// One replaced default gives
// {"mimeapps":[{"mimeType":"x-scheme-handler/notes","wrote":"a.desktop;","previous":"b.desktop;"}]}.
// A null "previous" means that there was no default before.
std::string mimeAppsRecordText(const std::vector<MimeAppsChange>& changes)
{
    Array list;
    for (auto& c : changes) {
        Object one;
        one.set("mimeType", c.mimeType);
        one.set("wrote", c.wrote);
        one.set("previous", c.previous ? Value(*c.previous) : Value());
        list.push_back(std::move(one));
    }
    Object record;
    record.set("mimeapps", std::move(list));
    return json::serialize(Value(std::move(record))) + "\n";
}

// One malformed entry rejects the whole record, so uninstall does not act on half of it. A
// "previous" that is missing or not a string reads as no earlier default. nullopt differs from an
// empty list: uninstall then removes the entry wherever it is named, while an empty list changes
// nothing.
std::optional<std::vector<MimeAppsChange>> parseMimeAppsRecord(const std::string& text)
{
    auto parsed = json::parse(text);
    if (!parsed.ok() || !parsed->asObject())
        return std::nullopt;
    auto* list = parsed->asObject()->find("mimeapps");
    if (!list || !list->asArray())
        return std::nullopt;
    std::vector<MimeAppsChange> changes;
    for (auto& entry : *list->asArray()) {
        auto* one = entry.asObject();
        auto* type = one ? one->find("mimeType") : nullptr;
        auto* wrote = one ? one->find("wrote") : nullptr;
        auto* previous = one ? one->find("previous") : nullptr;
        if (!type || !type->asString() || !wrote || !wrote->asString())
            return std::nullopt;
        MimeAppsChange change { *type->asString(), *wrote->asString(), std::nullopt };
        if (previous && previous->asString())
            change.previous = *previous->asString();
        changes.push_back(std::move(change));
    }
    return changes;
}

// Undoes a default only while it is still the one install wrote, so a choice the user made since
// then survives. With wrote "a.desktop;" and previous "b.desktop;", a current "a.desktop;" goes
// back to "b.desktop;", but a current "c.desktop;" stays.
std::string takeBackMimeApps(const std::string& mimeAppsText, const std::vector<MimeAppsChange>& changes)
{
    auto list = platform::MimeAppsList::parse(mimeAppsText);
    for (auto& c : changes) {
        // The texts are compared exactly, final ";" included, so `wrote` has to be recorded in the
        // form defaultFor returns.
        if (list.defaultFor(c.mimeType) != c.wrote)
            continue;
        // An earlier value that can no longer be set is treated like none: the default is removed,
        // so that it does not go on naming the uninstalled application.
        if (!c.previous || !list.restoreDefault(c.mimeType, *c.previous).ok())
            list.removeDefault(c.mimeType);
    }
    return list.text();
}

// The second value is `system`. Both commands test it to leave the user's mimeapps.list and
// notification agent alone in a system-wide run.
InstallPlace InstallPlace::forUser() { return { g_get_user_data_dir(), false }; }
InstallPlace InstallPlace::forSystem() { return { "/usr/local/share", true }; }

// Depends on the identity alone, so uninstall finds the copy from any bundle with the same one,
// wherever that bundle lies.
fs::path InstallPlace::bundleCopy(const AppIdentity& identity) const
{
    return data / "calvento" / "apps" / identity.applicationId;
}

fs::path InstallPlace::desktopFile(const AppIdentity& identity) const
{
    return applications() / identity.desktopFileName();
}

namespace {

// The program the agent's D-Bus service file starts when that program no
// longer exists; none when it exists or nothing is registered.
std::optional<fs::path> missingAgentProgram(const platform::NotificationAgentRegistration& paths)
{
    auto exec = platform::keyFileValue(readText(paths.dbusService), "Exec");
    auto argv = exec ? platform::parseDbusExec(*exec) : std::nullopt;
    std::error_code ec;
    // A program named without an absolute path is not judged, since testing it here would only
    // look in the current directory.
    if (!argv || !fs::path(argv->front()).is_absolute() || fs::exists(argv->front(), ec))
        return std::nullopt;
    return fs::path(argv->front());
}

} // namespace

// Changes a registration in two cases: its program no longer exists, or it still uses the two-word
// command described below. In all others, including when nothing is registered or the new
// registration fails, it returns an empty result and reports no error.
AgentRegistrationRepair repairNotificationAgentRegistration(const fs::path& program, const fs::path& agentProgram)
{
    using Kind = AgentRegistrationRepair::Kind;
    auto paths = platform::notificationAgentRegistrationPaths();
    if (!paths.ok())
        return {};
    if (missingAgentProgram(*paths)) {
        if (!platform::registerNotificationAgent(agentProgram).ok())
            return {};
        return { Kind::TakenOver, agentProgram };
    }
    // Written by an earlier version: `<calvento> agent`, which loads the
    // whole program only to run calvento-agent. The agent that command runs
    // is named instead: this one when it is this program, else the one
    // beside it; without one there, the command keeps working as it is.
    auto exec = platform::keyFileValue(readText(paths->dbusService), "Exec");
    auto argv = exec ? platform::parseDbusExec(*exec) : std::nullopt;
    if (!argv || argv->size() != 2 || (*argv)[1] != "agent")
        return {};
    fs::path calvento = argv->front();
    std::error_code ec;
    auto beside = calvento.parent_path() / platform::kNotificationAgentProgramName;
    fs::path direct;
    // equivalent compares the files themselves, so a link to this program counts as this program.
    // If either path cannot be examined it gives false, and the neighbouring agent is tried.
    if (fs::equivalent(calvento, program, ec))
        direct = agentProgram;
    else if (fs::is_regular_file(beside, ec) && ::access(beside.c_str(), X_OK) == 0)
        direct = beside;
    if (direct.empty() || !platform::registerNotificationAgent(direct).ok())
        return {};
    return { Kind::Direct, direct };
}

std::vector<fs::path> forgetNotificationAgentOfMissingProgram()
{
    auto paths = platform::notificationAgentRegistrationPaths();
    if (!paths.ok())
        return {};
    // Must be found before the loop, because it is read from the service file that the loop
    // removes first.
    auto missing = missingAgentProgram(*paths);
    if (!missing)
        return {};
    std::error_code ec;
    std::vector<fs::path> removed;
    for (auto& file : { paths->dbusService, paths->autostart }) {
        // The autostart entry goes only when it names the same program.
        auto autostartExec = platform::keyFileValue(readText(file), "TryExec");
        // An autostart entry without a TryExec line names no other program, so it goes along with
        // the service file.
        if (file == paths->autostart && autostartExec && *autostartExec != missing->string())
            continue;
        // remove gives false for a file that was not there, so the result lists only what was
        // really deleted.
        if (fs::remove(file, ec))
            removed.push_back(file);
    }
    return removed;
}

std::string hicolorSizeFolder(int width)
{
    // The sizes the hicolor theme lists; any other goes to the nearest.
    static constexpr int kSizes[] = { 16, 22, 24, 32, 36, 48, 64, 72, 96, 128, 192, 256, 512 };
    int best = kSizes[0];
    for (int s : kSizes) {
        // The strict comparison lets the smaller size win a tie: 42 is 6 away from both 36 and 48
        // and gives 36x36. 20 gives 22x22, and anything above 512 gives 512x512.
        if (std::abs(s - width) < std::abs(best - width))
            best = s;
    }
    return std::to_string(best) + "x" + std::to_string(best);
}

// The folder depends on the image itself: a PNG 100 pixels wide goes to 96x96/apps. A PNG whose
// size cannot be read goes to 256x256. Install and uninstall must therefore ask with the identity
// of the same bundle, or uninstall would look in another size's folder.
fs::path InstallPlace::iconFile(const AppIdentity& identity) const
{
    auto apps = [&](const std::string& size) { return data / "icons" / "hicolor" / size / "apps"; };
    if (identity.iconExtension() == "svg")
        return apps("scalable") / (identity.applicationId + ".svg");
    auto size = identity.iconFile ? pngSize(*identity.iconFile) : std::nullopt;
    return apps(hicolorSizeFolder(size ? size->first : 256)) / (identity.applicationId + ".png");
}

// Runs a program found on PATH and waits for it. Gives its exit code, 1 when a signal ended it, or
// -1 when it could not be started, in which case output and errors stay as they were. A stream
// passed as null is discarded.
int runTool(const std::vector<std::string>& argv, std::string* output, std::string* errors)
{
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which outlive the call because it is synchronous.
    // GLib wants a null-terminated array of non-const pointers, hence the cast and the final
    // nullptr.
    for (auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    char* out = nullptr;
    char* errs = nullptr;
    int status = 0;
    auto flags = GSpawnFlags(G_SPAWN_SEARCH_PATH | (output ? 0 : G_SPAWN_STDOUT_TO_DEV_NULL)
        | (errors ? 0 : G_SPAWN_STDERR_TO_DEV_NULL));
    bool ran = g_spawn_sync(nullptr, args.data(), nullptr, flags, nullptr, nullptr, output ? &out : nullptr,
        errors ? &errs : nullptr, &status, nullptr);
    // The holders free GLib's buffers on every return below, the failed start included.
    glib::GCharPtr heldOut(out), heldErrs(errs);
    if (!ran)
        return -1;
    if (output)
        *output = out ? out : "";
    if (errors)
        *errors = errs ? errs : "";
    return g_spawn_check_wait_status(status, nullptr) ? 0 : (WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// Gives 2 for wrong arguments and 1 when a step fails. It also gives 1 when all files are in place
// but the desktop still opens a scheme with something else.
int runInstallCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    auto parsed = parseArguments("install", args, err);
    if (!parsed)
        return 2;
    auto opened = openBundle(parsed->bundle, err);
    if (!opened)
        return 1;
    auto& identity = opened->second;
    // Everything the bundle asks of the desktop is checked before anything is written.
    auto metadata = checkDesktopRegistration(*opened->first, identity);
    if (!metadata.ok()) {
        err << "calvento install: " << metadata.error().description << "; change it in "
            << (parsed->bundle / "Info.plist").string() << "\n";
        return 1;
    }
    std::error_code ec;
    if (!fs::is_regular_file(parsed->bundle / "public" / "index.html", ec)) {
        err << "calvento: the bundle " << parsed->bundle.string() << " has no web layer (public/index.html)\n";
        return 1;
    }
    for (auto& scheme : identity.schemes) {
        if (scheme.find_first_of("0123456789") != std::string::npos)
            err << "calvento: note: the URL scheme \"" << scheme << "\" has a digit; xdg-open of xdg-utils 1.1 "
                   "takes such URLs for file names (the desktops' own openers do not)\n";
    }
    auto place = parsed->system ? InstallPlace::forSystem() : InstallPlace::forUser();
    auto copy = place.bundleCopy(identity);
    auto program = programPath();

    DesktopEntry entry;
    entry.name = identity.displayName;
    // The entry names the copy and not the bundle given on the command line, so that one may be
    // moved or deleted afterwards.
    entry.exec = { program.string(), "open", std::string(platform::kUrlFieldCode), copy.string() };
    // Once the program is gone (a build tree removed), the desktop hides the entry.
    entry.tryExec = program.string();
    entry.schemes = identity.schemes;
    entry.startupWmClass = identity.applicationId;
    entry.metadata = *metadata;
    // A name without a path makes the desktop look in its icon themes, where iconFile puts the
    // image under the same applicationId.
    if (identity.iconFile)
        entry.icon = identity.applicationId;
    // Can still fail after the dry run, since the paths of the program and the copy and the icon
    // name are new here. Nothing has been written yet.
    auto entryText = entry.text();
    if (!entryText.ok()) {
        err << "calvento install: cannot write the desktop entry: " << entryText.error().description << "\n";
        return 1;
    }

    // The stable copy the desktop entry runs; a new install replaces it.
    auto source = fs::weakly_canonical(parsed->bundle, ec);
    // Installing from the installed copy itself must skip this step, or remove_all would delete
    // the source before it is copied. weakly_canonical is used because the copy does not exist on
    // a first install.
    if (source != fs::weakly_canonical(copy, ec)) {
        // Copying over the old folder would merge the two and keep files that the new bundle no
        // longer has.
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
    // The paths and names below come from `installed`, while the entry's text was built above from
    // the bundle given.
    AppIdentity installed = installedBundle.ok() ? AppIdentity::of(**installedBundle) : identity;
    if (installed.iconFile) {
        auto icon = place.iconFile(installed);
        fs::create_directories(icon.parent_path(), ec);
        fs::copy_file(*installed.iconFile, icon, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            err << "calvento: cannot install the icon to " << icon.string() << ": " << ec.message() << "\n";
            return 1;
        }
    }
    // Some desktops launch only entries that are executable.
    auto desktopFile = place.desktopFile(installed);
    if (!writeFile(desktopFile, *entryText, fs::perms(0755), err))
        return 1;
    out << "installed " << installed.displayName << " (" << installed.bundleIdentifier << ")\n"
        << "  bundle        " << copy.string() << "\n"
        << "  desktop entry " << desktopFile.string() << "\n";
    if (installed.iconFile)
        out << "  icon          " << place.iconFile(installed).string() << "\n";
    // Comes before the xdg-mime queries below, so that they see a cache that includes the new
    // entry.
    refreshDesktopDatabase(place, err);

    // A system install offers the handler to every user; choosing the
    // default stays each user's own. A per-user one makes it the default and
    // keeps what it replaced, for uninstall to put back.
    int status = 0;
    if (!place.system && !installed.schemes.empty()) {
        auto record = mimeAppsRecord(place, installed);
        auto earlier = parseMimeAppsRecord(readText(record)).value_or(std::vector<MimeAppsChange> {});
        auto list = platform::MimeAppsList::parse(readText(mimeAppsList()));
        std::vector<MimeAppsChange> changes;
        for (auto& scheme : installed.schemes) {
            // The current default has to be read before setDefault replaces it in the list.
            MimeAppsChange change { "x-scheme-handler/" + lower(scheme), installed.desktopFileName() + ";",
                list.defaultFor("x-scheme-handler/" + lower(scheme)) };
            // A second install keeps what the first one replaced.
            for (auto& e : earlier) {
                // Say the first install replaced "b.desktop;" with "a.desktop;". The second finds
                // "a.desktop;" as the current default, which equals e.wrote, and so records
                // "b.desktop;" again. Without this, uninstall would put back the application being
                // removed. If the user chose "c.desktop;" in between, that is recorded instead.
                if (e.mimeType == change.mimeType && change.previous == e.wrote)
                    change.previous = e.previous;
            }
            // Only the list in memory has changed so far, so a refusal here leaves both files as
            // they were.
            if (auto set = list.setDefault(change.mimeType, { installed.desktopFileName() }); !set.ok()) {
                err << "calvento install: " << set.error().description << "\n";
                return 1;
            }
            changes.push_back(std::move(change));
        }
        // The record goes first. If writing mimeapps.list then fails, takeBackMimeApps skips every
        // entry whose default is not the one recorded, whereas a changed list without its record
        // could not be put back exactly.
        if (!writeFile(record, mimeAppsRecordText(changes), fs::perms(0644), err) || !storeMimeApps(list, err))
            return 1;
    }
    for (auto& scheme : installed.schemes) {
        auto type = "x-scheme-handler/" + lower(scheme);
        std::string answer;
        // The exit code is not needed: if xdg-mime is missing or fails without output, the answer
        // stays empty and is shown as "(nothing)".
        runTool({ "xdg-mime", "query", "default", type }, &answer);
        while (!answer.empty() && (answer.back() == '\n' || answer.back() == ' '))
            answer.pop_back();
        out << "  " << lower(scheme) << "://  opens with " << (answer.empty() ? "(nothing)" : answer) << "\n";
        // Only a per-user install promised to be the default, so a system-wide one merely prints
        // the answer.
        if (!place.system && answer != installed.desktopFileName()) {
            err << "calvento install: the desktop answers " << (answer.empty() ? "nothing" : answer) << " for "
                << type << " (a desktop-specific mimeapps.list may take precedence)\n";
            status = 1;
        }
    }
    // The agent serves every application of the user; uninstall leaves it.
    if (!place.system) {
        // Trouble with the agent is reported but leaves the exit status alone, as the application
        // itself is already installed.
        auto agentProgram = glib::notificationAgentProgram();
        if (agentProgram.empty())
            err << "calvento: the notification agent is not registered: " << platform::kNotificationAgentProgramName
                << " is not installed beside " << program.string() << "\n";
        else if (auto agent = platform::registerNotificationAgent(agentProgram); agent.ok())
            out << "  notification agent " << agent->dbusService.string() << " (" << agentProgram.string() << ")\n";
        else
            err << "calvento: the notification agent is not registered: " << agent.error().description << "\n";
    }
    return status;
}

// The bundle named here only tells which application is meant, and its own folder is left alone
// unless it is the installed copy. Having nothing to remove is not an error and gives 0.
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
    // A copy that opens but has no info dictionary cannot say who it is, so the identity of the
    // bundle named on the command line is used instead.
    AppIdentity identity = installedBundle.ok() && (*installedBundle)->infoDictionary()
        ? AppIdentity::of(**installedBundle)
        : opened->second;

    std::error_code ec;
    bool removedAny = false;
    // The parents are tidied even when the file was already gone, so empty folders left from
    // before go too.
    auto remove = [&](const fs::path& path, const fs::path& top) {
        if (fs::remove(path, ec)) {
            out << "  removed " << path.string() << "\n";
            removedAny = true;
        }
        removeEmptyParents(path.parent_path(), top);
    };
    out << "uninstalling " << identity.displayName << " (" << identity.bundleIdentifier << ")\n";
    if (identity.iconFile)
        remove(place.iconFile(identity), place.data);
    remove(place.desktopFile(identity), place.data);
    if (!place.system) {
        // Exactly what install wrote goes; an install of an earlier version
        // kept no record, and its entry is taken out wherever it is named.
        auto record = mimeAppsRecord(place, identity);
        auto text = readText(mimeAppsList());
        auto list = platform::MimeAppsList::parse(text);
        bool changed = false;
        if (auto changes = parseMimeAppsRecord(readText(record))) {
            list = platform::MimeAppsList::parse(takeBackMimeApps(text, *changes));
            // Both sides pass through the parser and are written out again, so differences in
            // layout alone do not count as a change.
            changed = list.text() != platform::MimeAppsList::parse(text).text();
        } else if (fs::exists(mimeAppsList(), ec)) {
            changed = list.forget(identity.desktopFileName());
        }
        if (changed && storeMimeApps(list, err))
            out << "  updated " << mimeAppsList().string() << "\n";
        remove(record, place.data);
    }
    // The copy goes after its record, so that the folder holding both can be found empty and
    // removed.
    if (fs::exists(copy, ec)) {
        fs::remove_all(copy, ec);
        out << "  removed " << copy.string() << "\n";
        removedAny = true;
        removeEmptyParents(copy.parent_path(), place.data);
    }
    // Removing the desktop file may already have taken this folder away, and then there is no
    // cache to refresh.
    if (fs::is_directory(place.applications(), ec)) {
        refreshDesktopDatabase(place, err);
        // A cache that lists nothing is all that install left there.
        bool onlyCache = true;
        for (auto& e : fs::directory_iterator(place.applications(), ec))
            onlyCache = onlyCache && e.path().filename() == "mimeinfo.cache";
        if (onlyCache) {
            std::ifstream cache(place.applications() / "mimeinfo.cache");
            std::string line;
            bool lists = false;
            // The cache has one TYPE=ENTRIES line for each type below its group header, so a "="
            // on any line means that some handler is still listed.
            while (std::getline(cache, line))
                lists = lists || (line.find('=') != std::string::npos);
            if (!lists) {
                fs::remove(place.applications() / "mimeinfo.cache", ec);
                removeEmptyParents(place.applications(), place.data);
            }
        }
    }
    // The agent serves every application of the user and stays; only one
    // whose program has gone is taken out.
    if (!place.system) {
        for (auto& file : forgetNotificationAgentOfMissingProgram()) {
            out << "  removed " << file.string() << " (its program is gone)\n";
            // The service file lies below the data folder and the autostart entry below the
            // configuration folder, so each needs its own upper limit for the tidying.
            auto top = file.extension() == ".service" ? place.data : fs::path(g_get_user_config_dir());
            removeEmptyParents(file.parent_path(), top);
        }
    }
    if (!removedAny)
        out << "  nothing was installed\n";
    return 0;
}

} // namespace calvento::distribution
