#pragma once

// The scene on GTK: a window scene whose windows are GTK windows, and whose
// focus, visibility and close button drive the shell's scene lifecycle.
// Main thread only.

#include "App/SceneLifecycle.h"
#include "platform/Scene.h"
#include "ports/gtk/GtkViews.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace calvento::gtk {

class SceneHost {
public:
    SceneHost(GtkApplication* application, SceneLifecycle& lifecycle, std::string windowTitle);

    // The one window scene of this process, for the lifecycle to connect.
    std::unique_ptr<platform::WindowScene> makeScene();
    void present();
    // The scene's window once connected, for presenting widgets over it.
    Window* window() const;

private:
    class GtkWindowScene;

    GtkApplication* m_application;
    SceneLifecycle& m_lifecycle;
    std::string m_title;
};

} // namespace calvento::gtk
