#include "ports/gtk/Program.h"

#include "App/AppDelegate.h"
#include "App/RegisterServices.h"
#include "bridge/NotificationRouter.h"
#include "bridge/OpenUrlRecord.h"
#include "bridge/SceneEventProxy.h"
#include "bridge/WebUrlMapping.h"
#include "platform/Languages.h"
#include "platform/ThreadQueue.h"
#include "platform/notifications/LocalUserNotificationCenter.h"
#include "platform/notifications/NotificationAgentFiles.h"
#include "platform/notifications/SqliteUserNotificationStore.h"
#include "ports/glib/NotificationAgentProgram.h"
#include "platform/notifications/UserNotificationStore.h"
#include "ports/gtk/AppIdentity.h"
#include "ports/gtk/BridgeViewController.h"
#include "ports/gtk/DesktopInstall.h"
#include "ports/gtk/DevSession.h"
#include "ports/gtk/DistributionCommands.h"
#include "ports/gtk/InstallLayout.h"
#include "ports/gtk/PagePolicy.h"
#include "ports/gtk/WebKitCookieStore.h"
#include "ports/gtk/MainQueue.h"
#include "ports/gtk/DesktopNotifications.h"
#include "ports/gtk/Presenter.h"
#include "ports/gtk/SceneHost.h"
#include "ports/gtk/Translations.h"
#include "ports/gtk/Views.h"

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
                               "package    builds a Debian package of the bundle and this shell.\n";

constexpr const char* kOpenUrlAction = "open-url";
constexpr const char* kStartUrl = "app://localhost/";

struct Request {
    enum class Command { Run, Open, Dev } command { Command::Run };
    bool verbose { false };
    fs::path bundle;
    std::optional<fs::path> container;
    std::optional<std::string> url;
    // dev --url: the dev server's page and its origin.
    std::optional<std::string> devUrl;
    std::string devOrigin;
};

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
    request.bundle = positional.empty() ? defaultBundle() : fs::path(positional[0]);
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
        auto origin = devServerOrigin(*request.url);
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
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!reply)
        return std::nullopt;
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return pid;
}

bool isUniversalLink(const std::string& url) { return g_ascii_strncasecmp(url.c_str(), "https:", 6) == 0; }

platform::ConnectionOptions connectionFor(const std::optional<std::string>& url)
{
    platform::ConnectionOptions options;
    if (!url)
        return options;
    if (isUniversalLink(*url))
        options.userActivities.push_back({ std::string(platform::kUserActivityTypeBrowsingWeb), *url });
    else
        options.urlContexts.push_back({ *url, {} });
    return options;
}

// Everything the primary instance runs on, alive for the whole main loop.
struct Primary {
    std::shared_ptr<MainQueue> mainQueue;
    platform::ThreadQueueFactory queues;
    platform::NotificationCenter notifications;
    platform::Application application { notifications };
    OpenUrlRecord openUrls { notifications };
    SceneEventProxy sceneEventProxy { openUrls };
    std::shared_ptr<Log> log { std::make_shared<Log>() };
    std::shared_ptr<platform::Bundle> bundle;
    std::shared_ptr<platform::Container> container;
    std::shared_ptr<Bridge> bridge;
    std::shared_ptr<WebUrlMapping> mapping;
    std::unique_ptr<WebEnvironment> web;
    ViewFactory views;
    std::unique_ptr<AppDelegate> appDelegate;
    std::unique_ptr<SceneHost> host;
    platform::ConnectionOptions launch;
    DesktopNotifications desktopNotifications;
    std::weak_ptr<BridgeViewController> page;
    std::unique_ptr<FolderWatch> publicWatch;
    GApplication* gApplication { nullptr };
    // Told each lifecycle callback by name (for tests that watch the shell).
    std::function<void(std::string_view)> observe;
    bool quitting { false };

    // Quits as closing the window does: the scene's way out, then the
    // application's (its "shutdown" is applicationWillTerminate).
    void quit()
    {
        quitting = true;
        host->quit();
        g_application_quit(gApplication);
    }

    void deliver(const std::string& url)
    {
        if (!host->hasScene()) {
            launch = connectionFor(url);
            host->connectScene(std::move(launch));
            return;
        }
        if (isUniversalLink(url))
            host->continueUserActivity({ std::string(platform::kUserActivityTypeBrowsingWeb), url });
        else
            host->openUrlContexts({ { url, {} } });
        host->present();
    }
};

// What the page may do beyond itself: links that leave it, dialogs, the inspector.
void configurePage(Primary& primary, const Request& request, const platform::Bundle& bundle)
{
    auto& page = primary.web->pageSettings();
    page.displayName = bundle.displayName();
    page.appSchemes = urlSchemesOf(bundle);
    page.openAppUrl = [&primary](const std::string& url) { primary.deliver(url); };
    page.developerSession = request.command == Request::Command::Dev;
    page.inspector = page.developerSession || inspectorEnabled(bundle.configurationPath());
    if (request.devUrl)
        primary.web->setApplicationOrigin(request.devOrigin);
}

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
            if (!source->primary->quitting)
                source->primary->quit();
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
    if (auto exit = runDistributionCommand(argc, argv))
        return *exit;
    Request request;
    if (auto exit = parse(argc, argv, request))
        return *exit;
    if (auto problem = checkBundle(request)) {
        std::fprintf(stderr, "calvento: %s\n", problem->c_str());
        return 1;
    }
    auto opened = platform::Bundle::open(fs::absolute(request.bundle), platform::userLanguagesFromProcessEnvironment());
    if (!opened.ok()) {
        std::fprintf(stderr, "calvento: %s\n", opened.error().description.c_str());
        return 1;
    }
    auto bundle = *opened;
    if (!bundle->infoDictionary()) {
        std::fprintf(stderr, "calvento: %s\n",
            bundle->infoProblem().value_or("the Info.plist of " + request.bundle.string() + " cannot be read").c_str());
        return 1;
    }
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
    auto identity = AppIdentity::of(*bundle);
    g_set_prgname(identity.applicationId.c_str());
    g_set_application_name(identity.displayName.c_str());
    // The shell speaks the language the App service reports.
    useShellLanguage(bundle->preferredLocalizations().empty() ? std::string() : bundle->preferredLocalizations().front());
    if (!gtk_init_check()) {
        std::fprintf(stderr, "calvento: no display: run it in a desktop session or under xvfb-run\n");
        return 1;
    }

    auto appId = identity.applicationId;
    auto app = GObjectPtr<GtkApplication>::adopt(gtk_application_new(appId.c_str(), G_APPLICATION_HANDLES_OPEN));
    Primary primary;
    // Bridge calls and answers are logged one line each only when asked for.
    const char* logLevel = g_getenv("CALVENTO_LOG");
    bool verbose = request.verbose || (logLevel && g_ascii_strcasecmp(logLevel, "debug") == 0);
    primary.log->setMinimumLevel(verbose ? LogLevel::Debug : LogLevel::Info);
    primary.log->setTracing(verbose);
    Primary* target = nullptr; // set once the primary is built

    GSimpleAction* openAction = g_simple_action_new(kOpenUrlAction, G_VARIANT_TYPE_STRING);
    g_signal_connect(openAction, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* parameter, gpointer data) {
        auto* p = *static_cast<Primary**>(data);
        if (p && parameter)
            p->deliver(g_variant_get_string(parameter, nullptr));
    }), &target);
    g_action_map_add_action(G_ACTION_MAP(app.get()), G_ACTION(openAction));
    g_object_unref(openAction);

    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(app.get()), nullptr, &error)) {
        std::fprintf(stderr, "calvento: cannot register %s: %s\n", appId.c_str(), error->message);
        g_error_free(error);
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
        if (!g_application_register(G_APPLICATION(app.get()), nullptr, &error)) {
            std::fprintf(stderr, "calvento: cannot register %s: %s\n", appId.c_str(), error->message);
            g_error_free(error);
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

    primary.mainQueue = std::make_shared<MainQueue>();
    primary.bundle = bundle;
    primary.container = std::make_shared<platform::Container>(
        request.container ? *request.container : platform::Container::defaultRoot(bundle->identifier()));
    std::error_code ec;
    fs::create_directories(primary.container->root(), ec);
    useBundleIconForWindows(identity, primary.container->directory(platform::ContainerDirectory::Caches) / "icons");

    // The web view's network session comes first: downloads share its cookies.
    primary.mapping = std::make_shared<WebUrlMapping>(bundle->webRoot(), primary.container);
    primary.web = std::make_unique<WebEnvironment>(primary.mapping, primary.log,
        primary.container->directory(platform::ContainerDirectory::Library) / "WebKit");
    configurePage(primary, request, *bundle);

    auto clock = std::make_shared<platform::SystemClock>();
    auto presenter = Presenter::create([&primary]() -> Window* { return primary.host ? primary.host->window() : nullptr; });
    presenter->setShareableFolders({ primary.container->root(), bundle->path() });
    // The device's notification center, kept per bundle identifier, with the
    // bridge's router as its delegate. This port's permission prompt and
    // presenter plug in through its dependencies.
    platform::LocalUserNotificationCenter::Dependencies notificationDeps;
    notificationDeps.clock = clock;
    notificationDeps.queues = &primary.queues;
    notificationDeps.mainQueue = primary.mainQueue;
    notificationDeps.application = &primary.application;
    notificationDeps.report = [log = primary.log](const std::string& line) { log->error(line); };
    primary.desktopNotifications = makeDesktopNotifications(primary.mainQueue, primary.application, primary.bundle,
        primary.log, [&primary] { return primary.host ? primary.host->window() : nullptr; }, appId, identity.iconUri());
    primary.desktopNotifications.fill(notificationDeps);
    // Fired by the notification agent while the application is closed: it
    // lets go of the store when we start, is registered and told at the
    // first schedule (it then waits on the store's lock, so that however
    // this process ends it fires on time), and starts us again the way we
    // run now.
    std::error_code programError;
    auto program = fs::read_symlink("/proc/self/exe", programError);
    // Notifications pending from a program that is gone since are fired by this one.
    if (!programError && adoptNotificationAgentOfMissingProgram(program))
        primary.log->info("The notification agent's registration named a program that is gone; it names " + program.string()
            + " now");
    notificationDeps.askOwnerToRelease = [id = bundle->identifier()] { glib::askNotificationAgentToRelease(id); };
    notificationDeps.firstScheduled = [program, log = primary.log, id = bundle->identifier()] {
        if (auto registered = platform::registerNotificationAgent(program); !registered.ok())
            log->warn("The notification agent is not registered: " + registered.error().description);
        glib::handNotificationsToAgent(id);
    };
    // The running instance owns the store (and the agent's launch record):
    // a developer session beside it keeps its notifications to itself.
    if (separateDevInstance) {
        notificationDeps.store = std::make_shared<platform::MemoryUserNotificationStore>();
        notificationDeps.firstScheduled = nullptr;
    }
    auto notificationCenter = platform::LocalUserNotificationCenter::openForBundle(bundle->identifier(), std::move(notificationDeps));
    if (auto store = platform::SqliteUserNotificationStore::defaultPath(bundle->identifier());
        store.ok() && !programError && !separateDevInstance)
        (void)platform::writeLaunchRecord(store->parent_path(), { program, bundle->path(), request.container, identity.iconUri() });
    // Started with notifications pending, or the agent killed meanwhile:
    // the agent waits for this process to end.
    std::unique_ptr<glib::NotificationAgentKeeper> agentKeeper;
    if (!separateDevInstance)
        agentKeeper = std::make_unique<glib::NotificationAgentKeeper>(bundle->identifier(),
            [center = notificationCenter] { return center->pendingCount() > 0; }, primary.queues.makeSerialQueue("notification-agent"));
    primary.desktopNotifications.attach(notificationCenter);
    auto notificationRouter = std::make_shared<NotificationRouter>();
    notificationCenter->setDelegate(notificationRouter);
    auto calendar = platform::NotificationCalendar::create();
    if (!calendar.ok()) {
        std::fprintf(stderr, "calvento: %s\n", calendar.error().description.c_str());
        return 1;
    }

    ServiceDependencies services {
        .app = { primary.mainQueue, primary.notifications, primary.application, primary.bundle, primary.openUrls },
        .browser = { primary.mainQueue, presenter },
        .share = { primary.mainQueue, presenter },
        .filesystem = { primary.mainQueue, primary.queues, primary.container, clock,
            std::make_shared<platform::UrlSession>(
                platform::UrlSession::Options { primary.container->pathOf(platform::ContainerDirectory::Temporary) }),
            std::make_shared<WebKitCookieStore>(primary.web->session(), primary.mainQueue) },
        .localNotifications = { notificationCenter, notificationRouter, std::move(calendar).value(), clock, primary.bundle,
            primary.container, primary.queues },
    };
    primary.bridge = Bridge::create({ primary.mainQueue, &primary.queues, primary.log, std::move(*config) });
    registerServices(*primary.bridge, services);
    if (hooks.registerExtraServices)
        hooks.registerExtraServices(*primary.bridge, services);
    // Services load before the scene connects, so that a launch URL reaches
    // the observers of the open-URL notifications.
    primary.bridge->loadServices();
    // Mistakes that leave the bundle usable are said once, at the start.
    for (auto& warning : bundle->infoWarnings())
        primary.log->warn((bundle->path() / "Info.plist").string() + ": " + warning);
    for (auto& warning : primary.bridge->configurationWarnings())
        primary.log->warn(bundle->configurationPath().string() + ": " + warning);

    SceneDelegate::Dependencies sceneDependencies;
    sceneDependencies.views = &primary.views;
    std::string startUrl = request.devUrl ? *request.devUrl : kStartUrl;
    sceneDependencies.makeBridgeViewController = [&primary, startUrl]() -> std::shared_ptr<platform::ContentViewController> {
        auto page = std::make_shared<BridgeViewController>(primary.bridge, *primary.web, startUrl);
        primary.page = page;
        return page;
    };
    sceneDependencies.sceneEventProxy = [&primary]() -> SceneEventProxy& { return primary.sceneEventProxy; };
    primary.appDelegate = std::make_unique<AppDelegate>(std::move(sceneDependencies));
    bool developer = request.command == Request::Command::Dev;
    primary.host = std::make_unique<SceneHost>(app.get(), *primary.appDelegate, primary.application,
        developer ? devSessionTitle(bundle->displayName()) : bundle->displayName());
    if (developer && !request.devUrl) {
        primary.publicWatch = std::make_unique<FolderWatch>(bundle->webRoot(), [&primary] {
            if (auto page = primary.page.lock())
                webkit_web_view_reload(page->webView());
        }, primary.log);
    }
    if (hooks.sceneCallback) {
        primary.observe = [&primary, observer = hooks.sceneCallback](std::string_view callback) {
            auto* delegate = dynamic_cast<SceneDelegate*>(primary.host->sceneDelegate());
            observer(callback, delegate && delegate->privacyCover());
        };
        primary.host->setCallbackObserver(primary.observe);
    }
    primary.gApplication = G_APPLICATION(app.get());
    primary.launch = connectionFor(request.url);
    primary.appDelegate->didFinishLaunching({ request.url });
    target = &primary;

    g_signal_connect(app.get(), "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
        auto* p = static_cast<Primary*>(data);
        if (p->host->hasScene())
            p->host->present();
        else
            p->host->connectScene(std::move(p->launch));
    }), &primary);
    g_signal_connect(app.get(), "open", G_CALLBACK(+[](GApplication*, GFile** files, int count, const char*, gpointer data) {
        auto* p = static_cast<Primary*>(data);
        for (int i = 0; i < count; ++i) {
            char* uri = g_file_get_uri(files[i]);
            p->deliver(uri);
            g_free(uri);
        }
    }), &primary);
    g_signal_connect(app.get(), "shutdown", G_CALLBACK(+[](GApplication*, gpointer data) {
        auto* p = static_cast<Primary*>(data);
        p->appDelegate->applicationWillTerminate();
        if (p->observe)
            p->observe("applicationWillTerminate");
    }), &primary);

    std::array<QuitSignal, kQuitSignals.size()> quitSignals {};
    quitOnSignals(primary, quitSignals);
    char* runArgv[] = { argv[0], nullptr };
    int status = g_application_run(G_APPLICATION(app.get()), 1, runArgv);
    // Closed with notifications pending: the agent fires them (it waits
    // for the store until this process has let it go).
    agentKeeper.reset();
    if (notificationCenter->pendingCount() > 0 && !separateDevInstance)
        glib::handNotificationsToAgent(bundle->identifier());

    target = nullptr;
    primary.host->shutdown();
    primary.bridge->setHost(nullptr);
    primary.bridge->destroyServices();
    return status;
}

} // namespace calvento::gtk
