/*
 * Connects the shell to GTK: prepare builds the web environment, presenter and notifications from
 * the shell's bundle and container, and run turns the GTK application's signals into shell calls
 * until the main loop ends. Scenes and pages are made on request in between. Much of the rest
 * depends on m_shell and m_web, so prepare has to come before run, quit, cookieStore and
 * makeBridgeViewController.
 */
#include "ports/gtk/GtkPort.h"

#include "App/Shell.h"
#include "ports/distribution/DesktopInstall.h"
#include "platform/notifications/NotificationAgentFiles.h"
#include "ports/glib/NotificationAgentProgram.h"
#include "ports/glib/Translations.h"
#include "ports/gtk/GObjectPtr.h"
#include "ports/gtk/PagePolicy.h"
#include "ports/gtk/WebKitCookieStore.h"
#include "ports/gtk/WindowIcon.h"

#include <system_error>

namespace calvento::gtk {

namespace fs = std::filesystem;

GtkPort::GtkPort(Options options)
    : m_options(std::move(options))
    , m_mainQueue(std::make_shared<MainQueue>())
{
}

GtkPort::~GtkPort() = default;

void GtkPort::prepare(Shell& shell)
{
    m_shell = &shell;
    auto& bundle = *shell.bundle();
    auto& container = *shell.container();
    useBundleIconForWindows(m_options.identity, container.directory(platform::ContainerDirectory::Caches) / "icons");

    // The web view's network session comes first: downloads share its cookies.
    m_web = std::make_unique<WebEnvironment>(shell.webUrlMapping(), shell.log(),
        container.directory(platform::ContainerDirectory::Library) / "WebKit");
    // What the page may do beyond itself: links that leave it, dialogs, the inspector.
    auto& page = m_web->pageSettings();
    page.displayName = bundle.displayName();
    page.appSchemes = urlSchemesOf(bundle);
    page.openAppUrl = [this](const std::string& url) { m_shell->openUrl(url); };
    page.developerSession = m_options.developerSession;
    page.inspector = page.developerSession || inspectorEnabled(bundle.configurationPath());
    if (m_options.devOrigin)
        m_web->setApplicationOrigin(*m_options.devOrigin);
    if (m_options.reloadOnPageChanges) {
        // m_page is looked up at each change, so the reload reaches the page made last, and
        // nothing happens when there is none.
        m_pageWatch = std::make_unique<glib::FolderWatch>(bundle.webRoot(), [this] {
            if (auto page = m_page.lock())
                webkit_web_view_reload(page->webView());
        }, shell.log());
    }

    // No host exists yet at this point; window() gives null until makeWindowScene has made one.
    m_presenter = Presenter::create([this]() -> Window* { return window(); });
    m_presenter->setShareableFolders({ container.root(), bundle.path() });
    m_notifications = makeDesktopNotifications(m_mainQueue, shell.application(), shell.bundle(), shell.log(),
        [this] { return window(); }, m_options.identity.applicationId, m_options.identity.iconUri());

    // The agent starts this program again, as it runs now. Notifications
    // pending from a program that is gone since are fired by this one's
    // agent; a registration of an earlier version, which ran the agent
    // through `calvento agent`, names the agent's program itself.
    std::error_code error;
    auto program = fs::read_symlink("/proc/self/exe", error);
    // The rest of the port is already set up here. Only the agent's registration goes unrepaired,
    // and program() returns this error from now on.
    if (error) {
        m_program = Error { "program", error.value(), "/proc/self/exe cannot be read: " + error.message() };
        return;
    }
    m_program = program;
    auto agentProgram = this->agentProgram();
    if (!agentProgram.ok())
        return;
    using Repair = distribution::AgentRegistrationRepair;
    auto repair = distribution::repairNotificationAgentRegistration(program, *agentProgram);
    if (repair.kind == Repair::Kind::TakenOver)
        shell.log()->info("The notification agent's registration named a program that is gone; it names "
            + repair.agentProgram.string() + " now");
    else if (repair.kind == Repair::Kind::Direct)
        shell.log()->info("The notification agent's registration ran it through `calvento agent`; it names "
            + repair.agentProgram.string() + " now");
}

int GtkPort::run(char* programName)
{
    // The handlers get this as a plain pointer and use m_shell unchecked, so the port must outlive
    // the main loop.
    auto* application = G_APPLICATION(m_options.application);
    g_signal_connect(application, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
        static_cast<GtkPort*>(data)->m_shell->activate();
    }), this);
    g_signal_connect(application, "open", G_CALLBACK(+[](GApplication*, GFile** files, int count, const char*, gpointer data) {
        auto* port = static_cast<GtkPort*>(data);
        for (int i = 0; i < count; ++i) {
            // g_file_get_uri returns a new string, which is freed at the end of each turn, after
            // openUrl has used it.
            GCharPtr uri(g_file_get_uri(files[i]));
            port->m_shell->openUrl(uri.get());
        }
    }), this);
    g_signal_connect(application, "shutdown", G_CALLBACK(+[](GApplication*, gpointer data) {
        static_cast<GtkPort*>(data)->m_shell->terminate();
    }), this);
    // GTK sees the program name alone, so it does not parse the other command line arguments.
    char* runArgv[] = { programName, nullptr };
    int status = g_application_run(application, 1, runArgv);
    // The shutdown signal is emitted inside g_application_run, so terminate has already run by the
    // time the shell shuts down.
    m_shell->shutdown();
    return status;
}

void GtkPort::quit()
{
    // Set before the scene closes, so that code running during the close already finds quitting()
    // true.
    m_quitting = true;
    m_shell->closeScene();
    g_application_quit(G_APPLICATION(m_options.application));
}

std::string GtkPort::notificationOpenLabel() { return glib::tr("Open"); }

void GtkPort::notificationCenterReady(const std::shared_ptr<platform::LocalUserNotificationCenter>& center)
{
    m_notifications.attach(center);
}

std::shared_ptr<platform::CookieStore> GtkPort::cookieStore()
{
    return std::make_shared<WebKitCookieStore>(m_web->session(), m_mainQueue);
}

std::shared_ptr<platform::ContentViewController> GtkPort::makeBridgeViewController(std::shared_ptr<Bridge> bridge)
{
    auto page = std::make_shared<BridgeViewController>(std::move(bridge), *m_web, m_options.startUrl);
    // Held weakly so that the port does not keep a closed page alive; a later page takes its
    // place.
    m_page = page;
    return page;
}

std::unique_ptr<platform::WindowScene> GtkPort::makeWindowScene(SceneLifecycle& lifecycle)
{
    // The host is made once and kept, so the lifecycle passed on the first call stays in use and
    // later calls only add a scene.
    if (!m_host)
        m_host = std::make_unique<SceneHost>(m_options.application, lifecycle, m_options.windowTitle);
    return m_host->makeScene();
}

void GtkPort::presentWindow()
{
    if (m_host)
        m_host->present();
}

Result<fs::path> GtkPort::program() { return m_program; }

Result<fs::path> GtkPort::agentProgram()
{
    if (auto agent = glib::notificationAgentProgram(); !agent.empty())
        return agent;
    return Error { "program", 0,
        std::string(platform::kNotificationAgentProgramName) + " is not installed beside this program" };
}

void GtkPort::askToRelease(const std::string& bundleIdentifier) { glib::askNotificationAgentToRelease(bundleIdentifier); }

void GtkPort::handOver(const std::string& bundleIdentifier) { glib::handNotificationsToAgent(bundleIdentifier); }

void GtkPort::handOverSoon(const std::string& bundleIdentifier)
{
    // Posted to the agent's serial queue, so the caller returns without waiting for the agent;
    // handOver makes the same call on the caller's thread. The identifier is copied because the
    // task outlives this call.
    m_agentQueue->post([bundleIdentifier] { glib::handNotificationsToAgent(bundleIdentifier); });
}

void GtkPort::keepWhilePending(const std::string& bundleIdentifier, std::function<bool()> pending)
{
    // A second call replaces the keeper, and stopKeeping drops it. The new one is constructed
    // before the old one is destroyed.
    m_agentKeeper = std::make_unique<glib::NotificationAgentKeeper>(bundleIdentifier, std::move(pending), m_agentQueue);
}

} // namespace calvento::gtk
