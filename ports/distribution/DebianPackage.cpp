/*
 * Turns an application bundle into a Debian package that carries its own copy of the shell.
 * runPackageCommand settles the arguments, bundle, maintainer and names first, then fills a
 * staging tree in a temporary folder and hands it to dpkg-deb at the end. The order of the later
 * steps matters: binaries are stripped before their dependencies are computed, and the size and
 * checksums are taken once the installed files are final. The name and version functions are pure
 * text conversions that turn free text from the bundle into forms fit for a package.
 */
#include "ports/distribution/DebianPackage.h"
#include "ports/glib/NotificationAgentProgram.h"
#include "ports/glib/GObjectPtr.h"

#include "platform/Languages.h"
#include "platform/formats/DebianControlWriter.h"
#include "platform/formats/KeyFileWriter.h"
#include "ports/distribution/DesktopInstall.h"
#include "ports/distribution/InstallLayout.h"

#include <glib.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace calvento::distribution {

namespace fs = std::filesystem;

namespace {

struct Arguments {
    fs::path bundle;
    fs::path deb;
    // Empty when the option is not given; runPackageCommand later stores the maintainer it settled
    // on here, for the changelog and the control file.
    std::string maintainer;
};

// Options and the bundle path may come in any order, and a repeated option keeps its last value.
// An argument starting with a single dash counts as a path. Nothing is returned after a usage
// error, which is already printed by then.
std::optional<Arguments> parseArguments(const std::vector<std::string>& args, std::ostream& err)
{
    Arguments parsed;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        auto& a = args[i];
        // The argument after the option is taken as its value whatever it looks like; ++i below
        // keeps the loop from reading it a second time.
        if (a == "--deb" || a == "--maintainer") {
            if (i + 1 >= args.size()) {
                err << "calvento package: " << a << " needs a value\n";
                return std::nullopt;
            }
            if (a == "--deb")
                parsed.deb = fs::absolute(args[++i]);
            else
                parsed.maintainer = args[++i];
        } else if (a.rfind("--", 0) == 0) {
            err << "calvento package: unknown option \"" << a << "\"\n";
            return std::nullopt;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 1 || parsed.deb.empty()) {
        err << "calvento package: usage: calvento package BUNDLE --deb OUT.deb [--maintainer \"NAME <EMAIL>\"]\n";
        return std::nullopt;
    }
    parsed.bundle = fs::absolute(positional[0]);
    return parsed;
}

std::string trimmed(std::string text)
{
    while (!text.empty() && g_ascii_isspace(text.back()))
        text.pop_back();
    while (!text.empty() && g_ascii_isspace(text.front()))
        text.erase(text.begin());
    return text;
}

// git exits with a non-zero status for a key that is not set, so an unset key and a missing git
// both read as empty. Trimming removes the line break git prints after the value.
std::string gitConfig(const char* key)
{
    std::string value;
    if (runTool({ "git", "config", "--get", key }, &value) != 0)
        return {};
    return trimmed(value);
}

} // namespace

// The first source that gives something wins: the option, the bundle's key, the Debian variables,
// then git. The option and the key are returned word for word, so the result still has to pass
// checkMaintainer.
std::optional<std::string> maintainerFrom(const MaintainerSources& sources)
{
    if (!sources.option.empty())
        return sources.option;
    if (!sources.bundleKey.empty())
        return sources.bundleKey;
    // An address is required and a name is not: "NAME" and "EMAIL" give "NAME <EMAIL>", while a
    // name alone gives nothing and lets the next source be tried.
    auto person = [](const std::string& name, const std::string& email) -> std::optional<std::string> {
        if (email.empty())
            return std::nullopt;
        // DEBEMAIL may hold the whole "Name <email>" already.
        if (email.find('<') != std::string::npos)
            return email;
        return (name.empty() ? "" : name + " ") + "<" + email + ">";
    };
    if (auto fromEnvironment = person(sources.debFullName, sources.debEmail))
        return fromEnvironment;
    return person(sources.gitName, sources.gitEmail);
}

Result<void> checkMaintainer(const std::string& maintainer)
{
    // Each search starts where the one before it ended, so the three marks are found only in the
    // order <, @, >. When one is missing the next search starts at 0, which does no harm because
    // the missing mark already causes a refusal below.
    auto open = maintainer.find('<');
    auto at = maintainer.find('@', open == std::string::npos ? 0 : open);
    auto close = maintainer.find('>', at == std::string::npos ? 0 : at);
    // This comes before the format test because the other message quotes the maintainer. The text
    // also goes unchanged into the changelog, where a line break would start a line of its own.
    if (platform::firstControlCharacter(maintainer) || !platform::isUtf8(maintainer))
        return Error { "package", 0, "the maintainer holds a line break or a control character" };
    // The closing bracket must be the last character apart from trailing blanks, and a second
    // opening bracket is refused.
    if (open == std::string::npos || at == std::string::npos || close == std::string::npos
        || close + 1 != trimmed(maintainer).size() || maintainer.find('<', open + 1) != std::string::npos)
        return Error { "package", 0, "the maintainer must read \"NAME <EMAIL>\", not \"" + maintainer + "\"" };
    return {};
}

namespace {

bool writeText(const fs::path& file, const std::string& text, fs::perms perms, std::ostream& err)
{
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    // A stream that failed to open or to write stays failed through flush, so this one test also
    // covers a folder that could not be created. Without the flush, an error in the last buffered
    // bytes would surface only on closing.
    if (!out.flush()) {
        err << "calvento package: cannot write " << file.string() << "\n";
        return false;
    }
    out.close();
    fs::permissions(file, perms, ec);
    return true;
}

// Copies a tree with the modes a package wants: folders 0755, files 0644,
// unless a file is executable.
bool copyTree(const fs::path& from, const fs::path& to, std::ostream& err)
{
    std::error_code ec;
    fs::create_directories(to, ec);
    fs::permissions(to, fs::perms(0755), ec);
    // The iterator does not descend into linked folders, and a failed step sets ec, which ends the
    // loop.
    for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        auto target = to / fs::relative(it->path(), from, ec);
        // This must come before the folder test, since is_directory follows a link and would take
        // a linked folder for a real one. Refusing leaves a half-copied tree behind, which goes
        // away with the work folder.
        if (it->is_symlink(ec)) {
            err << "calvento package: the bundle holds a symbolic link, which is not packaged: " << it->path().string()
                << "\n";
            return false;
        }
        if (it->is_directory(ec)) {
            fs::create_directories(target, ec);
            fs::permissions(target, fs::perms(0755), ec);
        } else {
            fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
            fs::permissions(target, fs::perms(0644), ec);
        }
        if (ec) {
            err << "calvento package: cannot copy " << it->path().string() << ": " << ec.message() << "\n";
            return false;
        }
    }
    // The loop also ends when the source cannot be listed or a step fails; ec tells that apart
    // from reaching the end.
    return !ec;
}

// Strips the copy, never the source, which for the main program is the executable now running.
bool copyBinary(const fs::path& from, const fs::path& to, fs::perms perms, bool sharedObject, std::ostream& err)
{
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        err << "calvento package: cannot copy " << from.string() << ": " << ec.message() << "\n";
        return false;
    }
    fs::permissions(to, perms, ec);
    // As Debian's own packages ship them: no debugging symbols, no notes.
    std::vector<std::string> strip { "strip", "--remove-section=.comment", "--remove-section=.note" };
    // A shared object is loaded at run time and must keep the symbols that relocation needs; this
    // option removes just the others.
    if (sharedObject)
        strip.push_back("--strip-unneeded");
    strip.push_back(to.string());
    std::string errors;
    if (runTool(strip, nullptr, &errors) != 0) {
        err << "calvento package: strip failed on " << to.string() << ": " << errors;
        return false;
    }
    return true;
}

// Asks dpkg-shlibdeps which packages the binaries' shared libraries come from and returns the
// value for the Depends field. The binaries must already be in place. The control file written
// here lies in the work folder beside the staging root, so it never enters the package.
std::optional<std::string> computeDepends(const std::vector<fs::path>& binaries, const fs::path& work, std::ostream& err)
{
    // dpkg-shlibdeps reads the source package's control file; a minimal one does.
    if (!writeText(work / "debian" / "control", "Source: calvento-app\n\nPackage: calvento-app\nArchitecture: any\n",
            fs::perms(0644), err))
        return std::nullopt;
    // The work folder arrives as $0 and the -e arguments as "$@", so the shell does not parse
    // paths again and spaces in them do no harm. exec makes the tool's exit status the shell's
    // own, and -O prints the result instead of writing it to a file.
    std::vector<std::string> argv { "sh", "-c", "cd \"$0\" && exec dpkg-shlibdeps -O \"$@\"", work.string() };
    for (auto& b : binaries)
        argv.push_back("-e" + b.string());
    std::string output, errors;
    int status = runTool(argv, &output, &errors);
    if (status != 0) {
        err << "calvento package: dpkg-shlibdeps failed (is dpkg-dev installed?): " << errors;
        return std::nullopt;
    }
    constexpr std::string_view kKey = "shlibs:Depends=";
    auto at = output.find(kKey);
    if (at == std::string::npos) {
        err << "calvento package: dpkg-shlibdeps gave no dependencies\n";
        return std::nullopt;
    }
    // From "shlibs:Depends=libc6, libgtk-4-1" followed by a line break, this leaves "libc6,
    // libgtk-4-1".
    auto line = output.substr(at + kKey.size());
    line = line.substr(0, line.find('\n'));
    return line;
}

long sizeInKiB(const fs::path& root)
{
    uintmax_t bytes = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Each file is rounded up to a whole KiB before adding: 1 byte counts as 1 KiB and 1025
        // bytes as 2. Folders add nothing.
        if (it->is_regular_file(ec))
            bytes += (it->file_size(ec) + 1023) / 1024 * 1024;
    }
    return static_cast<long>(bytes / 1024);
}

// Gives one line per file, with the sum, two spaces and the path relative to the root, as md5sum
// prints them. The package's own DEBIAN folder is left out because its files are not installed.
std::string md5sums(const fs::path& root)
{
    std::ostringstream out;
    std::error_code ec;
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec) && fs::relative(it->path(), root, ec).begin()->string() != "DEBIAN")
            files.push_back(it->path());
    }
    // Directory iteration has no fixed order; sorting makes the list the same for the same tree.
    std::sort(files.begin(), files.end());
    for (auto& file : files) {
        gchar* read = nullptr;
        gsize length = 0;
        if (!g_file_get_contents(file.c_str(), &read, &length, nullptr))
            continue;
        // GLib allocated the buffer, and the pointer frees it at the end of each round. The length
        // is passed along because a file may hold zero bytes.
        glib::GCharPtr contents(read);
        glib::GCharPtr sum(g_compute_checksum_for_data(G_CHECKSUM_MD5, reinterpret_cast<const guchar*>(contents.get()), length));
        out << sum.get() << "  " << fs::relative(file, root, ec).string() << "\n";
    }
    return out.str();
}

std::string rfc2822Now()
{
    GDateTime* now = g_date_time_new_now_utc();
    // The time is taken in UTC, which is what makes the fixed +0000 offset true.
    glib::GCharPtr text(g_date_time_format(now, "%a, %d %b %Y %H:%M:%S +0000"));
    std::string out = text.get();
    g_date_time_unref(now);
    return out;
}

std::string currentYear()
{
    GDateTime* now = g_date_time_new_now_utc();
    std::string year = std::to_string(g_date_time_get_year(now));
    g_date_time_unref(now);
    return year;
}

// Text for a manual page: roff writes a backslash as \e and a minus as \-,
// and a line must not start with a dot or a quote.
std::string roffText(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += c == '\\' ? std::string("\\e") : c == '-' ? std::string("\\-") : std::string(1, c);
    // The mark \& has no width: ".app" becomes "\&.app", which prints the same but is no longer
    // read as a request.
    if (!out.empty() && (out.front() == '.' || out.front() == '\''))
        out.insert(0, "\\&");
    return out;
}

std::string manualPage(const std::string& launcher, const std::string& shownName, const std::string& version)
{
    // One line each: a line break in the name would start a request of its own.
    auto displayName = platform::foldToLine(shownName);
    auto name = roffText(launcher);
    return ".TH " + name + " 1 \"\" \"" + roffText(version) + "\"\n"
           ".SH NAME\n" + name + " \\- start " + roffText(displayName) + "\n"
           ".SH SYNOPSIS\n.B " + name + "\n[\\fIURL\\fR]\n"
           ".SH DESCRIPTION\n"
           "Starts " + roffText(displayName) + ", or shows it when it is running already. A URL given is\n"
           "handed to the application, which receives it as the URL it was opened with.\n";
}

// Only the first argument is handed on as the URL. The program and bundle paths are written
// without quotes, so they must hold no blanks or shell characters; the caller builds them from the
// package name, which debianPackageName limits to letters, digits, dots, plus signs and hyphens.
// exec replaces the shell, so no extra process waits behind the application.
std::string launcherScript(const std::string& shownName, const std::string& program, const std::string& bundle)
{
    // A line break in the name would end the comment and start a command.
    return "#!/bin/sh\n"
           "# Starts " + platform::foldToLine(shownName) + ", or hands it the URL it was opened with.\n"
           "if [ $# -gt 0 ]; then\n"
           "    exec " + program + " open \"$1\" " + bundle + "\n"
           "fi\n"
           "exec " + program + " run " + bundle + "\n";
}

} // namespace

// "org.example.My_App" becomes "org.example.my-app". Other characters turn into hyphens byte by
// byte, and both ends are trimmed to a letter or digit. Debian names need at least two characters,
// so a shorter result comes back empty and the caller stops.
std::string debianPackageName(const std::string& bundleIdentifier)
{
    std::string out;
    for (char c : bundleIdentifier) {
        char l = static_cast<char>(g_ascii_tolower(c));
        bool allowed = g_ascii_isalnum(l) || l == '.' || l == '+' || l == '-';
        out += allowed ? l : '-';
    }
    while (!out.empty() && !g_ascii_isalnum(out.front()))
        out.erase(out.begin());
    while (!out.empty() && !g_ascii_isalnum(out.back()))
        out.pop_back();
    return out.size() >= 2 ? out : std::string();
}

// "Über Notes!" becomes "uber-notes": a run of dropped characters leaves a single hyphen, and none
// stays at either end. The result may be empty, for which the caller uses the package name
// instead.
std::string launcherName(const std::string& displayName)
{
    // Letters with accents lose them ("Ü" is "U"), the rest is dropped.
    glib::GCharPtr ascii(g_str_to_ascii(displayName.c_str(), "C"));
    std::string plain = ascii ? ascii.get() : "";
    std::string out;
    for (char c : plain) {
        char l = static_cast<char>(g_ascii_tolower(c));
        if (g_ascii_isalnum(l))
            out += l;
        else if (!out.empty() && out.back() != '-')
            out += '-';
    }
    while (!out.empty() && out.back() == '-')
        out.pop_back();
    // These are the names of the shell's own programs, so an application called "Calvento" gets
    // its package name as launcher.
    if (out == "calvento" || out == "calvento-agent")
        return {};
    return out;
}

// Version "1.2-beta" with build "45" gives "1.2.beta+45". The hyphen is replaced because Debian
// reads what follows one as the package revision.
std::string debianVersion(const std::string& shortVersion, const std::string& build)
{
    auto clean = [](const std::string& text) {
        std::string out;
        for (char c : text)
            out += (g_ascii_isalnum(c) || c == '.' || c == '+' || c == '~') ? c : '.';
        return out;
    };
    std::string version = clean(shortVersion);
    // A Debian version should start with a digit: "beta" becomes "0~beta", and an empty version
    // becomes "0". The tilde sorts before everything, so "0~beta" counts as older than "0".
    if (version.empty() || !g_ascii_isdigit(version.front()))
        version = "0" + (version.empty() ? std::string() : "~" + version);
    // The build is compared with the version as the bundle writes it, so a bundle using the same
    // text for both does not get it twice.
    if (!build.empty() && build != shortVersion)
        version += "+" + clean(build);
    return version;
}

// The synopsis is folded because it shares the first line of the Description field; the lines
// after that belong to the long description.
Result<std::string> DebianControl::text() const
{
    platform::DebianControlWriter control;
    control.field("Package", package)
        .field("Version", version)
        .field("Architecture", architecture)
        .field("Maintainer", maintainer)
        .field("Installed-Size", std::to_string(installedSizeKiB))
        .field("Depends", depends)
        .field("Section", "misc")
        .field("Priority", "optional")
        .description(platform::foldToLine(synopsis), description);
    return control.finish();
}

// Returns 0 once the package is built, 2 when the arguments or the maintainer are at fault, and 1
// for other failures. The checks before the work folder write nothing to disk.
int runPackageCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    auto parsed = parseArguments(args, err);
    if (!parsed)
        return 2;
    std::error_code ec;
    if (!fs::is_regular_file(parsed->bundle / "Info.plist", ec)
        || !fs::is_regular_file(parsed->bundle / "public" / "index.html", ec)) {
        err << "calvento package: no application bundle (Info.plist and public/index.html) at "
            << parsed->bundle.string() << "\n";
        return 1;
    }
    auto bundle = platform::Bundle::openWithInfo(parsed->bundle, platform::userLanguagesFromProcessEnvironment());
    if (!bundle.ok()) {
        err << "calvento package: " << bundle.error().description << "\n";
        return 1;
    }
    auto identity = AppIdentity::of(**bundle);
    auto metadata = checkDesktopRegistration(**bundle, identity);
    if (!metadata.ok()) {
        err << "calvento package: " << metadata.error().description << "; change it in "
            << (parsed->bundle / "Info.plist").string() << "\n";
        return 1;
    }
    auto environment = [](const char* name) {
        const char* value = g_getenv(name);
        return std::string(value ? value : "");
    };
    MaintainerSources sources { parsed->maintainer, (*bundle)->infoString(kMaintainerKey), environment("DEBFULLNAME"),
        environment("DEBEMAIL"), {}, {} };
    // This mirrors the order in maintainerFrom: git is run only when no earlier source can give an
    // answer. DEBFULLNAME is not asked about because a name without an address is not enough.
    if (sources.option.empty() && sources.bundleKey.empty() && sources.debEmail.empty()) {
        sources.gitName = gitConfig("user.name");
        sources.gitEmail = gitConfig("user.email");
    }
    auto maintainer = maintainerFrom(sources);
    if (!maintainer) {
        err << "calvento package: the package needs a maintainer: --maintainer \"NAME <EMAIL>\", the Info.plist key "
            << kMaintainerKey << ", DEBFULLNAME and DEBEMAIL, or git config user.name and user.email\n";
        return 2;
    }
    if (auto checked = checkMaintainer(*maintainer); !checked.ok()) {
        err << "calvento package: " << checked.error().description << "\n";
        return 2;
    }
    parsed->maintainer = *maintainer;
    auto package = debianPackageName(identity.bundleIdentifier);
    if (package.empty()) {
        err << "calvento package: the bundle identifier \"" << identity.bundleIdentifier
            << "\" gives no Debian package name\n";
        return 1;
    }
    auto launcher = launcherName(identity.displayName);
    if (launcher.empty())
        launcher = package;
    auto extensions = webProcessExtensionsDirectory();
    auto extension = extensions / "libcalvento-webprocess.so";
    if (!fs::is_regular_file(extension, ec)) {
        err << "calvento package: the web process extension is missing (" << extension.string() << ")\n";
        return 1;
    }

    // mkdtemp writes the final name into this array, so it must be writable and end in the six
    // X's.
    char pattern[] = "/tmp/calvento-package-XXXXXX";
    if (!mkdtemp(pattern)) {
        err << "calvento package: cannot make a work folder\n";
        return 1;
    }
    fs::path work = pattern;
    // Declared as soon as the folder exists, so every return from here on removes it. The error
    // code keeps the destructor from throwing.
    struct Cleanup {
        fs::path path;
        ~Cleanup()
        {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } cleanup { work };
    auto root = work / "root";
    // These paths are relative on purpose: joined to root they lead into the staging tree, and
    // joined to "/" they give the installed location. An absolute path on the right of the slash
    // would discard root. For the package org.example.notes the program is staged at
    // usr/lib/org.example.notes/calvento.
    auto libFolder = fs::path("usr/lib") / package;
    auto shareFolder = fs::path("usr/share") / package;
    auto program = root / libFolder / "calvento";
    auto agent = glib::notificationAgentProgram();
    if (agent.empty()) {
        err << "calvento package: the notification agent calvento-agent is missing beside " << programPath().string() << "\n";
        return 1;
    }
    auto packagedExtension = root / libFolder / kBesideExtensionsFolder / extension.filename();
    // The modes are set by hand because new folders follow the user's umask; with 077 they would
    // be 0700 and closed to other users once installed.
    for (auto folder : { root, root / "usr", root / "usr/lib", root / libFolder, root / "usr/share", root / shareFolder }) {
        fs::create_directories(folder, ec);
        fs::permissions(folder, fs::perms(0755), ec);
    }
    if (!copyBinary(programPath(), program, fs::perms(0755), false, err)
        || !copyBinary(agent, program.parent_path() / agent.filename(), fs::perms(0755), false, err)
        || !copyBinary(extension, packagedExtension, fs::perms(0644), true, err)
        || !copyTree(parsed->bundle, root / shareFolder / "bundle", err))
        return 1;
    fs::permissions(packagedExtension.parent_path(), fs::perms(0755), ec);
    // The shell's translations stay beside the program: each application's
    // package carries its own, so two of them never hold the same file.
    if (auto locale = localeDirectory(); fs::is_directory(locale, ec)
        && !copyTree(locale, root / libFolder / kBesideLocaleFolder, err))
        return 1;

    // These are the paths after installation, without the staging root, because the launcher
    // script runs on the target system.
    auto installedProgram = ("/" / libFolder / "calvento").string();
    auto installedBundle = ("/" / shareFolder / "bundle").string();
    if (!writeText(root / "usr/bin" / launcher, launcherScript(identity.displayName, installedProgram, installedBundle),
            fs::perms(0755), err))
        return 1;

    DesktopEntry entry;
    entry.name = identity.displayName;
    // The launcher is named without a folder and found through the search path, since it is
    // installed in /usr/bin. The field code stands for the URL, which the script receives as its
    // first argument.
    entry.exec = { launcher, std::string(platform::kUrlFieldCode) };
    entry.schemes = identity.schemes;
    entry.startupWmClass = identity.applicationId;
    entry.metadata = *metadata;
    InstallPlace place { root / "usr/share", true };
    if (identity.iconFile) {
        auto icon = place.iconFile(identity);
        fs::create_directories(icon.parent_path(), ec);
        fs::copy_file(*identity.iconFile, icon, fs::copy_options::overwrite_existing, ec);
        fs::permissions(icon, fs::perms(0644), ec);
        // The entry names the icon by the application id, not by a path.
        entry.icon = identity.applicationId;
    }
    auto entryText = entry.text();
    if (!entryText.ok()) {
        err << "calvento package: cannot write the desktop entry: " << entryText.error().description << "\n";
        return 1;
    }
    if (!writeText(place.desktopFile(identity), *entryText, fs::perms(0644), err))
        return 1;

    auto version = debianVersion((*bundle)->infoString("CFBundleShortVersionString"), (*bundle)->infoString("CFBundleVersion"));
    auto doc = root / "usr/share/doc" / package;
    std::string copyright = "This package holds the application \"" + identity.displayName + "\" ("
        + identity.bundleIdentifier + ") and the Calvento shell that runs it.\n\n"
          "Copyright (C) " + currentYear() + " the authors of " + identity.displayName
        + " and of the Calvento shell.\n";
    // A notice supplied in the bundle replaces the generated text as a whole.
    if (auto notice = parsed->bundle / "COPYRIGHT"; fs::is_regular_file(notice, ec)) {
        std::ifstream in(notice);
        copyright = std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The changelog format is strict about blanks: two before the star, one before the dashes and
    // two between the maintainer and the date.
    std::string changelog = package + " (" + version + ") unstable; urgency=medium\n\n"
        "  * Packaged with calvento package.\n\n"
        " -- " + parsed->maintainer + "  " + rfc2822Now() + "\n";
    if (!writeText(doc / "copyright", copyright, fs::perms(0644), err)
        || !writeText(doc / "changelog", changelog, fs::perms(0644), err))
        return 1;
    auto manual = root / "usr/share/man/man1" / (launcher + ".1");
    if (!writeText(manual, manualPage(launcher, identity.displayName, version), fs::perms(0644), err))
        return 1;
    // gzip replaces each file with its .gz form, so this has to come before the size and checksums
    // are taken. The n leaves the file name and time out of the compressed data.
    if (runTool({ "gzip", "-9n", (doc / "changelog").string(), manual.string() }) != 0) {
        err << "calvento package: gzip failed\n";
        return 1;
    }
    // writeText and the icon step made more folders with umask modes, so all of them are set again
    // now that the installed tree is complete. The root itself is not visited; it got its mode
    // above.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec))
            fs::permissions(it->path(), fs::perms(0755), ec);
    }

    auto depends = computeDepends({ program, packagedExtension }, work, err);
    if (!depends)
        return 1;
    std::string architecture;
    // The exit status is not looked at: if the tool prints nothing, the architecture falls back to
    // amd64 below.
    runTool({ "dpkg", "--print-architecture" }, &architecture);
    while (!architecture.empty() && g_ascii_isspace(architecture.back()))
        architecture.pop_back();

    DebianControl control;
    control.package = package;
    control.version = version;
    control.architecture = architecture.empty() ? "amd64" : architecture;
    control.maintainer = parsed->maintainer;
    control.depends = *depends;
    auto shownName = platform::foldToLine(identity.displayName);
    control.synopsis = shownName + " desktop application";
    // A line holding only a dot is Debian's form of an empty line, so the bundle's comment, when
    // there is one, stands as a paragraph before the general text.
    control.description = (metadata->comment.empty() ? "" : metadata->comment + "\n.\n") + shownName + " " + version + ", whose user interface is a web layer shown by the\n"
        "Calvento shell (GTK 4 and WebKitGTK). Start it with \"" + launcher + "\".";
    // Both measurements come before DEBIAN is created, so they cover installed files only. The
    // size must also be set before text() is called, because it is one of the fields.
    control.installedSizeKiB = sizeInKiB(root);
    auto sums = md5sums(root);
    auto controlText = control.text();
    if (!controlText.ok()) {
        err << "calvento package: cannot write the control file: " << controlText.error().description << "\n";
        return 1;
    }
    if (!writeText(root / "DEBIAN" / "control", *controlText, fs::perms(0644), err)
        || !writeText(root / "DEBIAN" / "md5sums", sums, fs::perms(0644), err))
        return 1;
    // This folder was created after the pass over the tree, so its mode still follows the umask,
    // and dpkg-deb refuses a control folder that is closed to others.
    fs::permissions(root / "DEBIAN", fs::perms(0755), ec);

    std::string output, errors;
    fs::create_directories(parsed->deb.parent_path(), ec);
    // The option records root as the owner of everything, so the command needs neither root rights
    // nor fakeroot.
    if (runTool({ "dpkg-deb", "--root-owner-group", "--build", root.string(), parsed->deb.string() }, &output, &errors) != 0) {
        err << "calvento package: dpkg-deb failed: " << errors;
        return 1;
    }
    out << "built " << parsed->deb.string() << "\n"
        << "  package  " << package << " " << version << " (" << control.architecture << ")\n"
        << "  launcher /usr/bin/" << launcher << "\n"
        << "  Depends: " << control.depends << "\n";
    return 0;
}

} // namespace calvento::distribution
