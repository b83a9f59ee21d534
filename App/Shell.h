#pragma once

// The application assembled from a port: the container, the web URL mapping,
// the notification center with the bridge's router as its delegate, the
// calendar, the notification agent's launch record, the bridge with every
// service, the application delegate and the scene lifecycle. A port builds
// itself, hands itself to Shell::create and reports what its application
// and windows do; the shell does the rest. Main thread only.

#include "App/AppDelegate.h"
#include "App/Port.h"
#include "App/RegisterServices.h"
#include "App/SceneLifecycle.h"
#include "bridge/Bridge.h"
#include "bridge/Log.h"
#include "bridge/NotificationRouter.h"
#include "bridge/OpenUrlRecord.h"
#include "bridge/PluginConfig.h"
#include "bridge/SceneEventProxy.h"
#include "bridge/WebUrlMapping.h"
#include "platform/Application.h"
#include "platform/Bundle.h"
#include "platform/Container.h"
#include "platform/EventBus.h"
#include "platform/notifications/LocalUserNotificationCenter.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace calvento {

class Shell {
public:
    struct Options {
        // The application bundle, opened, with its information entries read.
        std::shared_ptr<platform::Bundle> bundle;
        // Its plugin configuration.
        PluginConfig config;
        // Where the application's files live; none: the bundle's default container.
        std::optional<std::filesystem::path> container;
        // The URL that started the application, if any.
        std::optional<std::string> launchUrl;
        // Logs every bridge call and answer.
        bool verbose { false };
        // A second instance beside the running one (a developer session): its
        // notifications stay in memory, and it writes no launch record and
        // tells the agent nothing.
        bool separateInstance { false };
        // Called after the shipped services are registered; test programs
        // add services of their own here.
        std::function<void(Bridge&, const ServiceDependencies&)> registerExtraServices;
    };

    // Builds the shell on `port`, which must outlive it. Fails only when a
    // piece the services cannot do without cannot be made.
    static Result<std::unique_ptr<Shell>> create(Port& port, Options options);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // The application was started: the application delegate hears of it.
    void launch();
    // The application was started again or asked to show itself: the scene
    // connects (with the launch URL, the first time), or its window comes
    // to the front.
    void activate();
    // A URL handed to the running application: connects the scene with it,
    // or opens it in the scene (an https URL continues a user activity, a
    // universal link) and brings the window to the front.
    void openUrl(const std::string& url);
    // The application quits with the window still up: the scene resigns,
    // goes to the background and disconnects, as on the way out of a closed
    // window.
    void closeScene();
    // The application is about to end: the application delegate hears of it.
    void terminate();
    // After the port's main loop: pending notifications go to the agent, the
    // scene disconnects and the services go. Once; the destructor calls it.
    void shutdown();

    // Told the name of each scene and application callback after it ran, and
    // whether the window then holds the privacy cover.
    void observeCallbacks(std::function<void(std::string_view callback, bool covered)> observer);

    const std::shared_ptr<platform::Bundle>& bundle() const { return m_bundle; }
    const std::shared_ptr<platform::Container>& container() const { return m_container; }
    const std::shared_ptr<Log>& log() const { return m_log; }
    const std::shared_ptr<WebUrlMapping>& webUrlMapping() const { return m_mapping; }
    const std::shared_ptr<Bridge>& bridge() const { return m_bridge; }
    const std::shared_ptr<platform::LocalUserNotificationCenter>& notificationCenter() const { return m_notificationCenter; }
    platform::Application& application() { return m_application; }
    SceneLifecycle& lifecycle() { return *m_lifecycle; }
    AppDelegate& appDelegate() { return *m_appDelegate; }
    // The connected scene's window, or null.
    std::shared_ptr<platform::Window> window() const;
    // Whether the window holds the privacy cover now.
    bool covered() const;

private:
    Shell(Port& port, Options options);
    Result<void> assemble();
    void connectScene(platform::ConnectionOptions options);

    Port& m_port;
    Options m_options;
    platform::EventBus m_events;
    platform::Application m_application { m_events };
    OpenUrlRecord m_openUrls { m_events };
    SceneEventProxy m_sceneEventProxy { m_openUrls };
    std::shared_ptr<Log> m_log { std::make_shared<Log>() };
    std::shared_ptr<platform::Bundle> m_bundle;
    std::shared_ptr<platform::Container> m_container;
    std::shared_ptr<WebUrlMapping> m_mapping;
    std::shared_ptr<platform::LocalUserNotificationCenter> m_notificationCenter;
    std::shared_ptr<NotificationRouter> m_notificationRouter;
    std::shared_ptr<Bridge> m_bridge;
    std::unique_ptr<AppDelegate> m_appDelegate;
    std::unique_ptr<SceneLifecycle> m_lifecycle;
    platform::ConnectionOptions m_launch;
    std::function<void(std::string_view)> m_observer;
    bool m_shutDown { false };
};

} // namespace calvento
