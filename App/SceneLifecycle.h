#pragma once

// The life of the process's one window scene, whatever the toolkit. The port
// makes the scene and reports what its window did; this asks the application
// delegate for the session's configuration, creates the scene delegate and
// turns the window's life into scene callbacks and application notifications:
//   window gains focus            -> (will enter foreground,) become active
//   window loses focus            -> resign active
//   window minimised or hidden    -> (resign active,) enter background
//   window restored or shown      -> will enter foreground
//   window closed                 -> disconnect
// The scene delegate hears each change before the application does, so the
// privacy cover is in place before anything else learns the scene left the
// foreground. Main thread only.

#include "platform/Application.h"
#include "platform/Scene.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace calvento {

class SceneLifecycle {
public:
    using SceneFactory = std::function<std::unique_ptr<platform::WindowScene>()>;

    SceneLifecycle(platform::ApplicationDelegate& delegate, platform::Application& state);
    ~SceneLifecycle();
    SceneLifecycle(const SceneLifecycle&) = delete;
    SceneLifecycle& operator=(const SceneLifecycle&) = delete;

    bool hasScene() const { return m_scene != nullptr; }
    // Connects the one window scene of this process; makeScene runs only when
    // the delegate's configuration names a delegate class.
    void connect(const SceneFactory& makeScene, platform::ConnectionOptions options);
    void openUrlContexts(const std::vector<platform::OpenUrlContext>& contexts);
    void continueUserActivity(const platform::UserActivity& activity);

    // What the port's window did.
    void windowActiveChanged(bool active);
    void windowHiddenChanged(bool hidden);
    void windowCloseRequested();

    // Disconnects the scene (if still connected) and lets it and its delegate go.
    void shutdown();

    platform::WindowScene* scene() const { return m_scene.get(); }
    platform::WindowSceneDelegate* sceneDelegate() const { return m_sceneDelegate.get(); }

    // Told the name of each scene callback after the delegate ran it.
    void setCallbackObserver(std::function<void(std::string_view)> observer) { m_observer = std::move(observer); }

private:
    enum class State { Inactive, Active, Background };

    void resignActive();
    void enterForeground();
    void disconnect();
    void notify(std::string_view callback)
    {
        if (m_observer)
            m_observer(callback);
    }
    bool connected() const { return m_sceneDelegate && !m_disconnected; }

    platform::ApplicationDelegate& m_delegate;
    platform::Application& m_state;
    std::unique_ptr<platform::WindowScene> m_scene;
    std::unique_ptr<platform::WindowSceneDelegate> m_sceneDelegate;
    State m_sceneState { State::Inactive };
    bool m_disconnected { false };
    std::function<void(std::string_view)> m_observer;
};

} // namespace calvento
