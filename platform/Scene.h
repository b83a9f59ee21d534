#pragma once

// Scenes and their sessions as the shell sees them: a scene may be a window
// scene (it can make windows), a session has a role, a connection brings
// options (URL contexts, user activities), and a scene's delegate hears the
// scene's life. Ports create scenes and call the delegates; the shell only
// answers. Main thread only.

#include "platform/presentation/View.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace calvento::platform {

inline constexpr std::string_view kWindowApplicationSessionRole = "UIWindowSceneSessionRoleApplication";
inline constexpr std::string_view kUserActivityTypeBrowsingWeb = "NSUserActivityTypeBrowsingWeb";

struct SceneSession {
    std::string persistentIdentifier;
    std::string role { kWindowApplicationSessionRole };
};

// Options of a URL opened into a scene.
struct OpenUrlOptions {
    std::optional<std::string> sourceApplication;
    bool openInPlace { false };
};

struct OpenUrlContext {
    std::string url; // absolute string
    OpenUrlOptions options;
};

struct UserActivity {
    std::string activityType;
    std::optional<std::string> webpageUrl; // absolute string, for browsing-web activities
};

struct ConnectionOptions {
    std::vector<OpenUrlContext> urlContexts;
    std::vector<UserActivity> userActivities;
};

class WindowScene;

class Scene {
public:
    virtual ~Scene() = default;
    // Present for a scene that can hold windows.
    virtual WindowScene* windowScene() { return nullptr; }
};

class WindowScene : public Scene {
public:
    WindowScene* windowScene() override { return this; }
    // A new window attached to this scene.
    virtual std::shared_ptr<Window> makeWindow() = 0;
};

// Every callback has an empty default, as a delegate implements only what it needs.
class WindowSceneDelegate {
public:
    virtual ~WindowSceneDelegate() = default;

    virtual std::shared_ptr<Window> window() const = 0;
    virtual void setWindow(std::shared_ptr<Window> window) = 0;

    virtual void sceneWillConnect(Scene&, const SceneSession&, const ConnectionOptions&) { }
    virtual void sceneOpenUrlContexts(Scene&, const std::vector<OpenUrlContext>&) { }
    virtual void sceneContinueUserActivity(Scene&, const UserActivity&) { }
    virtual void sceneWillResignActive(Scene&) { }
    virtual void sceneDidEnterBackground(Scene&) { }
    virtual void sceneWillEnterForeground(Scene&) { }
    virtual void sceneDidBecomeActive(Scene&) { }
    virtual void sceneDidDisconnect(Scene&) { }
};

// What a connecting session is configured with: a name, the session's role
// and the delegate class, which the platform instantiates once per scene.
struct SceneDelegateClass {
    std::string name;
    std::function<std::unique_ptr<WindowSceneDelegate>()> make;
};

struct SceneConfiguration {
    std::string name;
    std::string sessionRole;
    SceneDelegateClass delegateClass;
};

struct LaunchOptions {
    std::optional<std::string> url;
};

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;

    virtual std::shared_ptr<Window> window() const = 0;
    virtual void setWindow(std::shared_ptr<Window> window) = 0;

    virtual bool didFinishLaunching(const LaunchOptions&) { return true; }
    virtual void applicationWillResignActive() { }
    virtual void applicationDidEnterBackground() { }
    virtual void applicationWillEnterForeground() { }
    virtual void applicationDidBecomeActive() { }
    virtual void applicationWillTerminate() { }
    virtual SceneConfiguration configurationForConnectingSceneSession(const SceneSession&, const ConnectionOptions&) = 0;
};

} // namespace calvento::platform
