/*
 * Gives the scene lifecycle a window scene that makes GTK windows and feeds their focus,
 * visibility and close events back into that lifecycle. The host keeps no window itself: window()
 * asks the lifecycle's scene delegate each time, so present() does nothing until that delegate has
 * one.
 */
#include "ports/gtk/SceneHost.h"

namespace calvento::gtk {

class SceneHost::GtkWindowScene final : public platform::WindowScene {
public:
    explicit GtkWindowScene(SceneHost& host) : m_host(host) { }

    std::shared_ptr<platform::Window> makeWindow() override
    {
        auto& lifecycle = m_host.m_lifecycle;
        Window::Events events;
        // The callbacks capture the lifecycle, not this scene, so the lifecycle must outlive the
        // window.
        events.activeChanged = [&lifecycle](bool active) { lifecycle.windowActiveChanged(active); };
        events.hiddenChanged = [&lifecycle](bool hidden) { lifecycle.windowHiddenChanged(hidden); };
        events.closeRequested = [&lifecycle] { lifecycle.windowCloseRequested(); };
        auto window = std::make_shared<Window>(m_host.m_application, std::move(events));
        gtk_window_set_title(window->gtkWindow(), m_host.m_title.c_str());
        return window;
    }

private:
    SceneHost& m_host;
};

SceneHost::SceneHost(GtkApplication* application, SceneLifecycle& lifecycle, std::string windowTitle)
    : m_application(application)
    , m_lifecycle(lifecycle)
    , m_title(std::move(windowTitle))
{
}

std::unique_ptr<platform::WindowScene> SceneHost::makeScene() { return std::make_unique<GtkWindowScene>(*this); }

Window* SceneHost::window() const
{
    auto* delegate = m_lifecycle.sceneDelegate();
    if (!delegate)
        return nullptr;
    // Null also when the delegate's window is not this port's Window.
    return dynamic_cast<Window*>(delegate->window().get());
}

void SceneHost::present()
{
    if (auto* w = window())
        gtk_window_present(w->gtkWindow());
}

} // namespace calvento::gtk
