#pragma once

// The desktop port: what the shell takes from GTK 4, WebKitGTK and the
// freedesktop session. It builds its web environment once the shell has a
// container, hosts the bridge view controllers in GTK windows, presents the
// browser and share sheet over them, asks for and shows notifications, and
// reaches the notification agent over D-Bus. Main thread only.

#include "App/Port.h"
#include "ports/glib/DevSession.h"
#include "ports/glib/NotificationAgentProgram.h"
#include "ports/distribution/AppIdentity.h"
#include "ports/gtk/BridgeViewController.h"
#include "ports/gtk/DesktopNotifications.h"
#include "ports/gtk/MainQueue.h"
#include "ports/gtk/Presenter.h"
#include "ports/gtk/SceneHost.h"
#include "ports/gtk/GtkViews.h"
#include "platform/Clock.h"
#include "platform/ThreadQueue.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace calvento::gtk {

class GtkPort final : public Port, private NotificationAgentLink {
public:
    struct Options {
        GtkApplication* application { nullptr };
        distribution::AppIdentity identity;
        std::string windowTitle;
        // The page each bridge view controller loads.
        std::string startUrl;
        // A developer session: the page from a dev server of this origin
        // when set, the inspector on.
        bool developerSession { false };
        std::optional<std::string> devOrigin;
        // Reloads the page when a file of the bundle's web layer changes.
        bool reloadOnPageChanges { false };
    };

    explicit GtkPort(Options options);
    ~GtkPort() override;

    // Runs the GTK application until it quits, with the shell this port was
    // handed to: a start or a second one activates it, opened files and
    // URLs reach it, the application's shutdown is its terminate(), and it
    // shuts down after the main loop. Returns the application's status.
    int run(char* programName);
    // Quits as closing the window does: the scene's way out, then the
    // application's.
    void quit();
    bool quitting() const { return m_quitting; }

    // Port
    std::shared_ptr<platform::TaskQueue> mainQueue() override { return m_mainQueue; }
    platform::QueueFactory& queues() override { return m_queues; }
    std::shared_ptr<platform::Clock> clock() override { return m_clock; }
    void prepare(Shell& shell) override;
    std::shared_ptr<platform::PresentationContext> presentationContext() override { return m_presenter; }
    std::shared_ptr<platform::NotificationPermissionPrompt> notificationPermissionPrompt() override
    {
        return m_notifications.prompt;
    }
    std::shared_ptr<platform::NotificationPresenter> notificationPresenter() override { return m_notifications.presenter; }
    NotificationAgentLink* notificationAgent() override { return this; }
    std::string applicationIcon() override { return m_options.identity.iconUri(); }
    std::string notificationOpenLabel() override;
    void notificationCenterReady(const std::shared_ptr<platform::LocalUserNotificationCenter>& center) override;
    std::shared_ptr<platform::CookieStore> cookieStore() override;
    platform::ViewFactory& views() override { return m_views; }
    std::shared_ptr<platform::ContentViewController> makeBridgeViewController(std::shared_ptr<Bridge> bridge) override;
    std::unique_ptr<platform::WindowScene> makeWindowScene(SceneLifecycle& lifecycle) override;
    void presentWindow() override;

private:
    // NotificationAgentLink
    Result<std::filesystem::path> program() override;
    Result<std::filesystem::path> agentProgram() override;
    void askToRelease(const std::string& bundleIdentifier) override;
    void handOver(const std::string& bundleIdentifier) override;
    void handOverSoon(const std::string& bundleIdentifier) override;
    void keepWhilePending(const std::string& bundleIdentifier, std::function<bool()> pending) override;
    void stopKeeping() override { m_agentKeeper.reset(); }

    Window* window() const { return m_host ? m_host->window() : nullptr; }

    Options m_options;
    std::shared_ptr<MainQueue> m_mainQueue;
    platform::ThreadQueueFactory m_queues;
    // Where the calls to the notification agent wait, off the main thread.
    std::shared_ptr<platform::TaskQueue> m_agentQueue { m_queues.makeSerialQueue("notification-agent") };
    std::shared_ptr<platform::SystemClock> m_clock { std::make_shared<platform::SystemClock>() };
    Shell* m_shell { nullptr };
    bool m_quitting { false };
    Result<std::filesystem::path> m_program { Error { "program", 0, "not read yet" } };
    std::unique_ptr<WebEnvironment> m_web;
    std::shared_ptr<Presenter> m_presenter;
    DesktopNotifications m_notifications;
    ViewFactory m_views;
    std::unique_ptr<SceneHost> m_host;
    std::weak_ptr<BridgeViewController> m_page;
    std::unique_ptr<glib::NotificationAgentKeeper> m_agentKeeper;
    std::unique_ptr<glib::FolderWatch> m_pageWatch;
};

} // namespace calvento::gtk
