#pragma once

// The platform's side of the scene life on GTK: it asks the application
// delegate for each connecting session's configuration, creates the scene
// delegate from it, and turns the window's life into scene callbacks and the
// application's notifications:
//   window gains focus (is-active)      -> become active
//   window loses focus                  -> resign active
//   window minimised or hidden          -> (resign active,) enter background
//   window restored or shown again      -> will enter foreground
//   window closed                       -> disconnect
// Main thread only.

#include "platform/Application.h"
#include "platform/Scene.h"
#include "ports/gtk/Views.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

namespace calvento::gtk {

class SceneHost {
public:
    SceneHost(GtkApplication* application, platform::ApplicationDelegate& delegate, platform::Application& state,
        std::string windowTitle);
    ~SceneHost();

    bool hasScene() const { return m_scene != nullptr; }
    // Connects the one window scene of this process.
    void connectScene(platform::ConnectionOptions options);
    void present();
    void openUrlContexts(std::vector<platform::OpenUrlContext> contexts);
    void continueUserActivity(platform::UserActivity activity);
    // Disconnects the scene (if still connected) and lets the window go.
    void shutdown();

    // The scene's window once connected, for presenting widgets over it.
    Window* window() const;
    platform::WindowSceneDelegate* sceneDelegate() const { return m_sceneDelegate.get(); }

    // Told the name of each scene callback after the delegate ran it.
    void setCallbackObserver(std::function<void(std::string_view)> observer) { m_observer = std::move(observer); }

private:
    class GtkWindowScene;
    enum class State { Inactive, Active, Background };

    void activeChanged(bool active);
    void hiddenChanged(bool hidden);
    void closeRequested();
    void resignActive();
    void enterForeground();
    void notify(std::string_view callback)
    {
        if (m_observer)
            m_observer(callback);
    }

    GtkApplication* m_application;
    platform::ApplicationDelegate& m_delegate;
    platform::Application& m_state;
    std::string m_title;
    std::unique_ptr<GtkWindowScene> m_scene;
    std::unique_ptr<platform::WindowSceneDelegate> m_sceneDelegate;
    State m_sceneState { State::Inactive };
    bool m_disconnected { false };
    std::function<void(std::string_view)> m_observer;
};

} // namespace calvento::gtk
