/*
 * Wires the port's pieces into a running application and routes launches, URLs and the end of the
 * process through it. The order in assemble() matters: the log, container and mapping come before
 * the port prepares, the notification center before the services that use it, and the loaded
 * services before any scene can connect. Scenes are made later, on the first activate() or
 * openUrl(), through callbacks that reach back into the shell. shutdown() undoes the wiring and
 * also has to cope with a shell whose assembly stopped halfway.
 */
#include "App/Shell.h"

#include "platform/net/UrlSession.h"
#include "platform/notifications/NotificationAgentFiles.h"
#include "platform/notifications/NotificationCalendar.h"
#include "platform/notifications/SqliteUserNotificationStore.h"
#include "platform/notifications/UserNotificationStore.h"

#include <system_error>

namespace calvento {

namespace fs = std::filesystem;

namespace {

bool isUniversalLink(const std::string& url)
{
    constexpr std::string_view scheme = "https:";
    if (url.size() < scheme.size())
        return false;
    for (size_t i = 0; i < scheme.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != scheme[i])
            return false;
    }
    return true;
}

// Fills at most one of the two lists: an https URL becomes a user activity, another URL becomes a
// URL context, and no URL leaves both empty.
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

} // namespace

Result<std::unique_ptr<Shell>> Shell::create(Port& port, Options options)
{
    if (!options.bundle)
        return Error { "shell", 0, "The shell needs an application bundle" };
    // The constructor is private, so std::make_unique cannot reach it. If assemble() fails, the
    // unique_ptr destroys the half-built shell and its destructor runs shutdown(), which is why
    // that method tests its members for null.
    std::unique_ptr<Shell> shell(new Shell(port, std::move(options)));
    CALVENTO_TRY_VOID(shell->assemble());
    return shell;
}

// The bundle is copied from m_options, not from the parameter, which has been moved from by then.
// This relies on m_options being declared before m_bundle.
Shell::Shell(Port& port, Options options)
    : m_port(port)
    , m_options(std::move(options))
    , m_bundle(m_options.bundle)
{
}

Shell::~Shell() { shutdown(); }

Result<void> Shell::assemble()
{
    auto mainQueue = m_port.mainQueue();
    auto& queues = m_port.queues();
    auto clock = m_port.clock();
    m_log->setClock(clock);
    m_log->setMinimumLevel(m_options.verbose ? LogLevel::Debug : LogLevel::Info);
    m_log->setTracing(m_options.verbose);

    m_container = std::make_shared<platform::Container>(
        m_options.container ? *m_options.container : platform::Container::defaultRoot(m_bundle->identifier()));
    std::error_code ec;
    fs::create_directories(m_container->root(), ec);
    m_mapping = std::make_shared<WebUrlMapping>(m_bundle->webRoot(), m_container);
    // The port may read the bundle, container, log and mapping from here on. The bridge and the
    // notification center are still null and the lifecycle does not exist yet, so prepare() must
    // not use their accessors.
    m_port.prepare(*this);

    // The device's notification center, kept per bundle identifier, with the
    // bridge's router as its delegate; the port's prompt and presenter plug in.
    const std::string id = m_bundle->identifier();
    // A null agent turns off every agent step below: the release request, the registration, the
    // launch record and the watch on pending notifications.
    auto* agent = m_options.separateInstance ? nullptr : m_port.notificationAgent();
    platform::LocalUserNotificationCenter::Dependencies notificationDeps;
    notificationDeps.clock = clock;
    notificationDeps.queues = &queues;
    notificationDeps.mainQueue = mainQueue;
    notificationDeps.application = &m_application;
    notificationDeps.report = [log = m_log](const std::string& line) { log->error(line); };
    notificationDeps.prompt = m_port.notificationPermissionPrompt();
    notificationDeps.presenter = m_port.notificationPresenter();
    // The agent fires while the application is closed: it lets go of the
    // store when we start, is registered and told at the first schedule (it
    // then waits on the store's lock, so that however this process ends it
    // fires on time), and starts us again the way we run now.
    std::optional<fs::path> program;
    // Without a program path only the launch record is skipped; the agent is still asked to
    // release the store and told about schedules.
    if (agent) {
        if (auto found = agent->program(); found.ok())
            program = *found;
        else
            m_log->warn("The notification agent cannot start this program again: " + found.error().description);
        notificationDeps.askOwnerToRelease = [agent, id] { agent->askToRelease(id); };
        // A failed registration is only logged, and the handover is requested either way. The log
        // and identifier are captured by value, so the callback does not depend on the shell.
        notificationDeps.firstScheduled = [agent, log = m_log, id] {
            auto agentProgram = agent->agentProgram();
            if (!agentProgram.ok())
                log->warn("The notification agent is not registered: " + agentProgram.error().description);
            else if (auto registered = platform::registerNotificationAgent(*agentProgram); !registered.ok())
                log->warn("The notification agent is not registered: " + registered.error().description);
            agent->handOverSoon(id);
        };
    }
    // The running instance owns the store (and the agent's launch record):
    // a second instance beside it keeps its notifications to itself.
    if (m_options.separateInstance)
        notificationDeps.store = std::make_shared<platform::MemoryUserNotificationStore>();
    m_notificationCenter = platform::LocalUserNotificationCenter::openForBundle(id, std::move(notificationDeps));
    // The program is set only when there is an agent, so a separate instance never gets here. The
    // container is passed as the option was given, possibly empty, not as the resolved root. A
    // failed write does not stop the start.
    if (auto store = platform::SqliteUserNotificationStore::defaultPath(id); store.ok() && program)
        (void)platform::writeLaunchRecord(
            store->parent_path(), { *program, m_bundle->path(), m_options.container, m_port.applicationIcon(),
                                      m_port.notificationOpenLabel() });
    // Started with notifications pending, or the agent gone meanwhile: the
    // agent waits for this process to end.
    if (agent)
        agent->keepWhilePending(id, [center = m_notificationCenter] { return center->pendingCount() > 0; });
    m_port.notificationCenterReady(m_notificationCenter);
    m_notificationRouter = std::make_shared<NotificationRouter>();
    m_notificationCenter->setDelegate(m_notificationRouter);
    // A failure here ends the assembly with the agent's watch already running; the destructor's
    // shutdown() stops it.
    auto calendar = CALVENTO_TRY(platform::NotificationCalendar::create());

    auto presentation = m_port.presentationContext();
    ServiceDependencies services {
        .app = { mainQueue, m_events, m_application, m_bundle, m_openUrls },
        .browser = { mainQueue, presentation },
        .share = { mainQueue, presentation },
        .filesystem = { mainQueue, queues, m_container, clock,
            std::make_shared<platform::UrlSession>(
                platform::UrlSession::Options { m_container->pathOf(platform::ContainerDirectory::Temporary) }),
            m_port.cookieStore() },
        .localNotifications = { m_notificationCenter, m_notificationRouter, std::move(calendar), clock, m_bundle,
            m_container, queues },
    };
    // This moves the plugin configuration out of the options, so m_options.config must not be read
    // afterwards.
    m_bridge = Bridge::create({ mainQueue, &queues, m_log, std::move(m_options.config) });
    registerServices(*m_bridge, services);
    // Extra services are added before loadServices(), so they are registered by the time the
    // bridge loads.
    if (m_options.registerExtraServices)
        m_options.registerExtraServices(*m_bridge, services);
    // Services load before the scene connects, so that a launch URL reaches
    // the observers of the open-URL notifications.
    m_bridge->loadServices();
    // Mistakes that leave the bundle usable are said once, at the start.
    for (auto& warning : m_bundle->infoWarnings())
        m_log->warn((m_bundle->path() / "Info.plist").string() + ": " + warning);
    for (auto& warning : m_bridge->configurationWarnings())
        m_log->warn(m_bundle->configurationPath().string() + ": " + warning);

    SceneDelegate::Dependencies sceneDependencies;
    sceneDependencies.views = &m_port.views();
    // Capturing this is sound because the shell cannot be copied and lives on the heap, so its
    // address is fixed. The bridge is looked up when a scene connects.
    sceneDependencies.makeBridgeViewController = [this]() -> std::shared_ptr<platform::ContentViewController> {
        return m_port.makeBridgeViewController(m_bridge);
    };
    // The explicit reference type matters: without it the lambda would return a copy of the proxy
    // instead of the shared one.
    sceneDependencies.sceneEventProxy = [this]() -> SceneEventProxy& { return m_sceneEventProxy; };
    // The lifecycle keeps a reference to the application delegate, so the delegate is built first
    // and, being declared earlier, destroyed later.
    m_appDelegate = std::make_unique<AppDelegate>(std::move(sceneDependencies));
    m_lifecycle = std::make_unique<SceneLifecycle>(*m_appDelegate, m_application);
    m_launch = connectionFor(m_options.launchUrl);
    return {};
}

// Starts no scene: the scene connects with the first activate() or openUrl().
void Shell::launch() { m_appDelegate->didFinishLaunching({ m_options.launchUrl }); }

void Shell::connectScene(platform::ConnectionOptions options)
{
    m_lifecycle->connect([this] { return m_port.makeWindowScene(*m_lifecycle); }, std::move(options));
}

void Shell::activate()
{
    // The launch options are moved out, so the URL that started the application is delivered once;
    // later calls only bring the window forward.
    if (m_lifecycle->hasScene())
        m_port.presentWindow();
    else
        connectScene(std::move(m_launch));
}

void Shell::openUrl(const std::string& url)
{
    // Without a scene the URL travels in the connection options, so it must not be sent again
    // through the lifecycle.
    if (!m_lifecycle->hasScene()) {
        connectScene(connectionFor(url));
        return;
    }
    if (isUniversalLink(url))
        m_lifecycle->continueUserActivity({ std::string(platform::kUserActivityTypeBrowsingWeb), url });
    else
        m_lifecycle->openUrlContexts({ { url, {} } });
    m_port.presentWindow();
}

void Shell::closeScene()
{
    if (!m_lifecycle->hasScene())
        return;
    // Hiding comes first because a close request alone only disconnects; this makes the scene
    // resign and enter the background before that. If the window is already closed, both calls do
    // nothing.
    m_lifecycle->windowHiddenChanged(true);
    m_lifecycle->windowCloseRequested();
}

void Shell::terminate()
{
    m_appDelegate->applicationWillTerminate();
    if (m_observer)
        m_observer("applicationWillTerminate");
}

void Shell::shutdown()
{
    if (m_shutDown)
        return;
    // Set before any work, so the destructor's call after an explicit shutdown() returns at once.
    m_shutDown = true;
    // Closed with notifications pending: the agent fires them (it waits
    // for the store until this process has let it go).
    auto* agent = m_options.separateInstance ? nullptr : m_port.notificationAgent();
    if (agent) {
        // The watch stops before the final count. The center is null if the assembly failed early,
        // and then nothing is handed over.
        agent->stopKeeping();
        if (m_notificationCenter && m_notificationCenter->pendingCount() > 0)
            agent->handOver(m_bundle->identifier());
    }
    if (m_lifecycle)
        m_lifecycle->shutdown();
    // The scene has disconnected by now; the host is detached before the services are destroyed.
    if (m_bridge) {
        m_bridge->setHost(nullptr);
        m_bridge->destroyServices();
    }
}

void Shell::observeCallbacks(std::function<void(std::string_view callback, bool covered)> observer)
{
    // An empty observer is stored as null, since wrapping it would give a callable that throws
    // when run. The wrapper asks covered() at each call, so it reports the cover as the callback
    // left it.
    if (!observer) {
        m_observer = nullptr;
    } else {
        m_observer = [this, observer = std::move(observer)](std::string_view callback) { observer(callback, covered()); };
    }
    m_lifecycle->setCallbackObserver(m_observer);
}

std::shared_ptr<platform::Window> Shell::window() const
{
    auto* delegate = m_lifecycle ? m_lifecycle->sceneDelegate() : nullptr;
    return delegate ? delegate->window() : nullptr;
}

bool Shell::covered() const
{
    // The lifecycle knows its delegate only by the platform interface, so the cast finds the type
    // that has the cover. With no scene delegate the answer is false.
    auto* delegate = m_lifecycle ? dynamic_cast<SceneDelegate*>(m_lifecycle->sceneDelegate()) : nullptr;
    return delegate && delegate->privacyCover();
}

} // namespace calvento
