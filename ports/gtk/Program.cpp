#include "ports/gtk/Program.h"

#include "App/Shell.h"
#include "platform/Languages.h"
#include "ports/distribution/AppIdentity.h"
#include "ports/distribution/DistributionCommands.h"
#include "ports/distribution/InstallLayout.h"
#include "ports/glib/DevSession.h"
#include "ports/glib/NotificationAgentProgram.h"
#include "ports/glib/Translations.h"
#include "ports/gtk/GObjectPtr.h"
#include "ports/gtk/GtkPort.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <unistd.h>

namespace calvento::gtk {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage = "usage: calvento run [BUNDLE] [--container DIR] [--url URL]\n"
                               "       calvento open URL [BUNDLE] [--container DIR]\n"
                               "       calvento dev [BUNDLE] [--url http://127.0.0.1:PORT/] [--container DIR]\n"
                               "       calvento permissions BUNDLE notifications grant|deny|provisional|reset\n"
                               "       calvento install BUNDLE [--system] | uninstall BUNDLE [--system]\n"
                               "       calvento package BUNDLE --deb OUT.deb [--maintainer \"NAME <EMAIL>\"]\n"
                               "       calvento agent [--status]\n"
                               "       calvento --help | --version\n"
                               "\n"
                               "run   starts the shell on an application bundle (default: the demo bundle),\n"
                               "      or presents the window of the instance already running it.\n"
                               "open  hands URL to the running instance of the bundle, or starts one\n"
                               "      with URL as its launch URL. An https URL arrives as a universal link.\n"
                               "permissions  sets the stored notification permission of the bundle, as the\n"
                               "      desktop's privacy settings would; a running instance sees it at its next start.\n"
                               "dev   a developer session: the page from a dev server on this machine (--url),\n"
                               "      or the bundle, reloaded when a file under public/ changes; F5 reloads,\n"
                               "      F12 opens the web inspector and closes it again.\n"
                               "--container DIR  keeps the application's files in DIR\n"
                               "--verbose  logs every bridge call and answer (as CALVENTO_LOG=debug does)\n"
                               "install    makes the bundle an application of the desktop (per user, or for\n"
                               "           everyone with --system) that handles its URL schemes.\n"
                               "uninstall  removes what install made.\n"
                               "package    builds a Debian package of the bundle and this shell.\n"
                               "agent      the notification agent, which shows the notifications of applications\n"
                               "           that are not running (calvento agent --help says more).\n";

// Both processes use this name: the first instance adds the action, a later one activates it on
// the remote application. A change has to reach both sides, or a URL sent to an instance that is
// already running finds no action.
constexpr const char* kOpenUrlAction = "open-url";
// The page a scene loads unless dev --url names one.
constexpr const char* kStartUrl = "app://localhost/";

// The command line after parse(). A successful parse leaves the launch URL in url, while a dev
// server's page ends up in devUrl with url empty, so that the two cannot be confused later on.
struct Request {
    // After parsing, only Dev is still told apart. Open differs from Run solely by the URL it
    // leaves in the request, and becomes Run when it was given just a bundle.
    enum class Command { Run, Open, Dev } command { Command::Run };
    bool verbose { false };
    fs::path bundle;
    // Without a value the bundle identifier's default container root is used.
    std::optional<fs::path> container;
    std::optional<std::string> url;
    // dev --url: the dev server's page and its origin.
    std::optional<std::string> devUrl;
    // Set only together with devUrl, from the same argument.
    std::string devOrigin;
};

// Gives exit status 2, which sets a wrong command line apart from the status 1 that runProgram()
// returns for startup failures.
int usageError(const std::string& message)
{
    std::fprintf(stderr, "calvento: %s\n%s", message.c_str(), kUsage);
    return 2;
}

std::optional<int> parse(int argc, char** argv, Request& request)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    size_t i = 0;
    if (!args.empty()) {
        if (args[0] == "--help" || args[0] == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (args[0] == "--version") {
            std::printf("calvento %s\n", CALVENTO_VERSION);
            return 0;
        }
        if (args[0] == "run") {
            i = 1;
        } else if (args[0] == "dev") {
            request.command = Request::Command::Dev;
            i = 1;
        } else if (args[0] == "open") {
            request.command = Request::Command::Open;
            i = 1;
        } else if (args[0].rfind("-", 0) != 0) {
            return usageError("unknown command \"" + args[0] + "\"");
        }
    }
    std::vector<std::string> positional;
    for (; i < args.size(); ++i) {
        auto& a = args[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--verbose") {
            request.verbose = true;
        } else if (a == "--container" || a == "--url") {
            if (i + 1 >= args.size())
                return usageError(a + " needs a value");
            if (a == "--container")
                request.container = fs::absolute(args[++i]);
            else
                request.url = args[++i];
        } else if (a.rfind("--", 0) == 0) {
            return usageError("unknown option \"" + a + "\"");
        } else {
            positional.push_back(a);
        }
    }
    if (request.command == Request::Command::Open) {
        if (positional.empty())
            return usageError("open needs a URL");
        // A desktop entry runs `open %u BUNDLE`, which is `open BUNDLE` when
        // it is started without a URL: that runs the bundle.
        std::error_code ec;
        if (positional.size() == 1 && !g_uri_peek_scheme(positional[0].c_str()) && fs::is_directory(positional[0], ec)) {
            request.command = Request::Command::Run;
            request.bundle = positional[0];
            return std::nullopt;
        }
        request.url = positional[0];
        positional.erase(positional.begin());
    }
    if (positional.size() > 1)
        return usageError("too many arguments");
    request.bundle = positional.empty() ? distribution::defaultBundle() : fs::path(positional[0]);
    // A URL crosses to the running instance as a D-Bus string, which must be UTF-8.
    if (request.url && !g_utf8_validate(request.url->data(), gssize(request.url->size()), nullptr))
        return usageError("the URL is not valid UTF-8 text");
    // No URL holds control characters (C0, DEL or C1); one that does is not
    // handed on to the page as if it were one.
    if (request.url) {
        for (const char* c = request.url->c_str(); *c; c = g_utf8_next_char(c)) {
            if (g_unichar_iscntrl(g_utf8_get_char(c)))
                return usageError("the URL holds control characters");
        }
    }
    if (request.url && !g_uri_peek_scheme(request.url->c_str()))
        return usageError("not an absolute URL: \"" + *request.url + "\"");
    if (request.command == Request::Command::Dev && request.url) {
        auto origin = glib::devServerOrigin(*request.url);
        if (!origin.ok())
            return usageError(origin.error().description);
        request.devOrigin = *origin;
        request.devUrl = std::move(request.url);
        request.url.reset();
    }
    return std::nullopt;
}

std::optional<std::string> checkBundle(const Request& request)
{
    const auto& bundle = request.bundle;
    std::error_code ec;
    if (!fs::is_directory(bundle, ec))
        return "no application bundle at " + bundle.string();
    if (!fs::is_regular_file(bundle / "Info.plist", ec))
        return "the bundle " + bundle.string() + " has no Info.plist";
    // With a dev server the page comes from there: public/ is what a build
    // writes later, and may not exist yet.
    if (!request.devUrl && !fs::is_regular_file(bundle / "public" / "index.html", ec))
        return "the bundle " + bundle.string() + " has no web layer (public/index.html)";
    return std::nullopt;
}

// The process that holds a bus name, for telling the developer who is there.
std::optional<unsigned> nameOwnerPid(GApplication* application, const std::string& name)
{
    GDBusConnection* bus = g_application_get_dbus_connection(application);
    if (!bus)
        return std::nullopt;
    GVariantPtr reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
    if (!reply)
        return std::nullopt;
    guint32 pid = 0;
    g_variant_get(reply.get(), "(u)", &pid);
    return pid;
}

// Everything the primary instance runs on, alive for the whole main loop:
// the port first, then the shell built on it.
struct Primary {
    std::unique_ptr<GtkPort> port;
    std::unique_ptr<Shell> shell;
};

// A session logout, `systemctl --user stop`, Ctrl+C in a terminal and a
// closed terminal quit the application the way closing its window does, so
// that the services shut down and pending notifications are handed over.
// The quit may wait with no main loop running (the services' shutdown, the
// hand-over): from the first signal on, another one ends the process at once.
constexpr std::array kQuitSignals { SIGTERM, SIGINT, SIGHUP };

extern "C" void quitAtOnce(int signal) { _exit(128 + signal); }

struct QuitSignal {
    Primary* primary;
    int signal;
};

void quitOnSignals(Primary& primary, std::array<QuitSignal, kQuitSignals.size()>& sources)
{
    for (size_t i = 0; i < kQuitSignals.size(); ++i) {
        sources[i] = { &primary, kQuitSignals[i] };
        g_unix_signal_add(kQuitSignals[i], +[](gpointer data) -> gboolean {
            auto* source = static_cast<QuitSignal*>(data);
            // Replaces GLib's handlers: they only wake a main loop, which
            // may not run again.
            struct sigaction action {};
            action.sa_handler = quitAtOnce;
            sigemptyset(&action.sa_mask);
            for (int signal : kQuitSignals)
                sigaction(signal, &action, nullptr);
            std::fprintf(stderr, "calvento: %s: quitting\n", strsignal(source->signal));
            if (!source->primary->port->quitting())
                source->primary->port->quit();
            return G_SOURCE_CONTINUE;
        }, &sources[i]);
    }
}

// `calvento agent` is the program calvento-agent, which needs no toolkit.
int runAgentProgram(int argc, char** argv)
{
    auto agent = glib::notificationAgentProgram();
    if (agent.empty()) {
        std::fprintf(stderr, "calvento: the notification agent (calvento-agent) is not installed beside this program\n");
        return 1;
    }
    std::string program = agent.string();
    std::vector<char*> args { program.data() };
    for (int i = 2; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv(program.c_str(), args.data());
    std::fprintf(stderr, "calvento: cannot run %s: %s\n", program.c_str(), std::strerror(errno));
    return 1;
}

} // namespace

int runProgram(int argc, char** argv, const ProgramHooks& hooks)
{
    if (argc >= 2 && std::string_view(argv[1]) == "agent")
        return runAgentProgram(argc, argv);
    if (auto exit = distribution::runDistributionCommand(argc, argv))
        return *exit;
    Request request;
    if (auto exit = parse(argc, argv, request))
        return *exit;
    if (auto problem = checkBundle(request)) {
        std::fprintf(stderr, "calvento: %s\n", problem->c_str());
        return 1;
    }
    auto opened = platform::Bundle::openWithInfo(fs::absolute(request.bundle), platform::userLanguagesFromProcessEnvironment());
    if (!opened.ok()) {
        std::fprintf(stderr, "calvento: %s\n", opened.error().description.c_str());
        return 1;
    }
    auto bundle = *opened;
    auto config = PluginConfig::load(bundle->configurationPath());
    if (!config.ok()) {
        std::fprintf(stderr, "calvento: %s\n", config.error().description.c_str());
        return 1;
    }
    // WebKit's sandbox cannot start as root; a normal user keeps it.
    if (geteuid() == 0)
        setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    // Each application is its own program to the desktop: the program name
    // gives the windows' WM_CLASS, which its desktop entry names.
    auto identity = distribution::AppIdentity::of(*bundle);
    g_set_prgname(identity.applicationId.c_str());
    g_set_application_name(identity.displayName.c_str());
    // The shell speaks the language the App service reports.
    glib::useShellLanguage(bundle->preferredLocalizations().empty() ? std::string() : bundle->preferredLocalizations().front(),
        distribution::localeDirectory());
    if (!gtk_init_check()) {
        std::fprintf(stderr, "calvento: no display: run it in a desktop session or under xvfb-run\n");
        return 1;
    }

    auto appId = identity.applicationId;
    auto app = GObjectPtr<GtkApplication>::adopt(gtk_application_new(appId.c_str(), G_APPLICATION_HANDLES_OPEN));
    Primary primary;
    Primary* target = nullptr; // set once the primary is built

    auto openAction = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new(kOpenUrlAction, G_VARIANT_TYPE_STRING));
    g_signal_connect(openAction.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* parameter, gpointer data) {
        auto* p = *static_cast<Primary**>(data);
        if (p && parameter)
            p->shell->openUrl(g_variant_get_string(parameter, nullptr));
    }), &target);
    g_action_map_add_action(G_ACTION_MAP(app.get()), G_ACTION(openAction.get()));

    GErrorPtr error;
    if (!g_application_register(G_APPLICATION(app.get()), nullptr, error.out())) {
        std::fprintf(stderr, "calvento: cannot register %s: %s\n", appId.c_str(), error.message());
        return 1;
    }
    // A developer session next to the running application is a window of
    // its own, never a silent hand-over to the other instance.
    bool separateDevInstance = false;
    if (request.command == Request::Command::Dev && g_application_get_is_remote(G_APPLICATION(app.get()))) {
        auto pid = nameOwnerPid(G_APPLICATION(app.get()), appId);
        std::fprintf(stderr,
            "calvento: %s is already running%s; this developer session runs as an instance of its own "
            "(URLs from `calvento open` go to the running one; notifications stay in this session's memory)\n",
            identity.displayName.c_str(), pid ? (" (pid " + std::to_string(*pid) + ")").c_str() : "");
        app = GObjectPtr<GtkApplication>::adopt(gtk_application_new(appId.c_str(), G_APPLICATION_NON_UNIQUE));
        if (!g_application_register(G_APPLICATION(app.get()), nullptr, error.out())) {
            std::fprintf(stderr, "calvento: cannot register %s: %s\n", appId.c_str(), error.message());
            return 1;
        }
        separateDevInstance = true;
    }
    if (g_application_get_is_remote(G_APPLICATION(app.get()))) {
        // The running instance takes the URL, then presents its window;
        // g_application_run() hands over the activation and unregisters.
        if (request.url)
            g_action_group_activate_action(G_ACTION_GROUP(app.get()), kOpenUrlAction, g_variant_new_string(request.url->c_str()));
        char* remoteArgv[] = { argv[0], nullptr };
        return g_application_run(G_APPLICATION(app.get()), 1, remoteArgv);
    }

    bool developer = request.command == Request::Command::Dev;
    GtkPort::Options portOptions;
    portOptions.application = app.get();
    portOptions.identity = identity;
    portOptions.windowTitle = developer ? glib::devSessionTitle(bundle->displayName()) : bundle->displayName();
    portOptions.startUrl = request.devUrl ? *request.devUrl : kStartUrl;
    portOptions.developerSession = developer;
    if (request.devUrl)
        portOptions.devOrigin = request.devOrigin;
    portOptions.reloadOnPageChanges = developer && !request.devUrl;
    primary.port = std::make_unique<GtkPort>(std::move(portOptions));

    Shell::Options shellOptions;
    shellOptions.bundle = bundle;
    shellOptions.config = std::move(*config);
    shellOptions.container = request.container;
    shellOptions.launchUrl = request.url;
    // Bridge calls and answers are logged one line each only when asked for.
    const char* logLevel = g_getenv("CALVENTO_LOG");
    shellOptions.verbose = request.verbose || (logLevel && g_ascii_strcasecmp(logLevel, "debug") == 0);
    shellOptions.separateInstance = separateDevInstance;
    shellOptions.registerExtraServices = hooks.registerExtraServices;
    auto shell = Shell::create(*primary.port, std::move(shellOptions));
    if (!shell.ok()) {
        std::fprintf(stderr, "calvento: %s\n", shell.error().description.c_str());
        return 1;
    }
    primary.shell = std::move(shell).value();
    if (hooks.sceneCallback)
        primary.shell->observeCallbacks(hooks.sceneCallback);
    primary.shell->launch();
    target = &primary;

    std::array<QuitSignal, kQuitSignals.size()> quitSignals {};
    quitOnSignals(primary, quitSignals);
    int status = primary.port->run(argv[0]);
    target = nullptr;
    return status;
}

} // namespace calvento::gtk
