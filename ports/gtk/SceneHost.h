#pragma once

// The scene on GTK: a window scene whose windows are GTK windows, and whose
// focus, visibility and close button drive the shell's scene lifecycle.
// Main thread only.

#include "App/SceneLifecycle.h"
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

    bool hasScene() const { return m_lifecycle.hasScene(); }
    // Connects the one window scene of this process.
    void connectScene(platform::ConnectionOptions options);
    void present();
    void openUrlContexts(std::vector<platform::OpenUrlContext> contexts);
    void continueUserActivity(platform::UserActivity activity);
    // The application quits with the window still up (a signal asked it
    // to): the scene resigns, goes to the background and disconnects, as it
    // would on the way out of a closed window.
    void quit();
    // Disconnects the scene (if still connected) and lets the window go.
    void shutdown();

    // The scene's window once connected, for presenting widgets over it.
    Window* window() const;
    platform::WindowSceneDelegate* sceneDelegate() const { return m_lifecycle.sceneDelegate(); }

    // Told the name of each scene callback after the delegate ran it.
    void setCallbackObserver(std::function<void(std::string_view)> observer)
    {
        m_lifecycle.setCallbackObserver(std::move(observer));
    }

private:
    class GtkWindowScene;

    GtkApplication* m_application;
    std::string m_title;
    SceneLifecycle m_lifecycle;
};

} // namespace calvento::gtk
