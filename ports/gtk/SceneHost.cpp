/*
 * Turns what happens to one GTK window into callbacks on a scene delegate and, for focus and
 * visibility changes, into calls on the shared application state and the application delegate
 * after it. Window events move a state between inactive, active and background, and skipped steps
 * are filled in: an active window that is minimised resigns first, and a hidden one that gains
 * focus enters the foreground first. Closing or shutting down sets a flag, after which window
 * events are ignored.
 */
#include "ports/gtk/SceneHost.h"

namespace calvento::gtk {

class SceneHost::GtkWindowScene final : public platform::WindowScene {
public:
    explicit GtkWindowScene(SceneHost& host) : m_host(host) { }

    // The handlers capture this scene, so the scene has to outlive the window it makes.
    std::shared_ptr<platform::Window> makeWindow() override
    {
        Window::Events events;
        events.activeChanged = [this](bool active) { m_host.activeChanged(active); };
        events.hiddenChanged = [this](bool hidden) { m_host.hiddenChanged(hidden); };
        events.closeRequested = [this] { m_host.closeRequested(); };
        auto window = std::make_shared<Window>(m_host.m_application, std::move(events));
        gtk_window_set_title(window->gtkWindow(), m_host.m_title.c_str());
        return window;
    }

private:
    SceneHost& m_host;
};

SceneHost::SceneHost(GtkApplication* application, platform::ApplicationDelegate& delegate, platform::Application& state,
    std::string windowTitle)
    : m_application(application)
    , m_delegate(delegate)
    , m_state(state)
    , m_title(std::move(windowTitle))
{
}

SceneHost::~SceneHost() { shutdown(); }

void SceneHost::connectScene(platform::ConnectionOptions options)
{
    if (m_scene)
        return;
    platform::SceneSession session { "calvento-scene-1", std::string(platform::kWindowApplicationSessionRole) };
    auto configuration = m_delegate.configurationForConnectingSceneSession(session, options);
    // Without a factory no scene is created, hasScene() stays false and window() gives null.
    if (!configuration.delegateClass.make)
        return;
    // The scene delegate's callbacks take the scene by reference, so it exists first. The delegate
    // is stored before sceneWillConnect because window events raised during that call go through
    // m_sceneDelegate.
    m_scene = std::make_unique<GtkWindowScene>(*this);
    m_sceneDelegate = configuration.delegateClass.make();
    m_sceneDelegate->sceneWillConnect(*m_scene, session, options);
    notify("sceneWillConnect");
}

Window* SceneHost::window() const
{
    if (!m_sceneDelegate)
        return nullptr;
    return dynamic_cast<Window*>(m_sceneDelegate->window().get());
}

void SceneHost::present()
{
    if (auto* w = window())
        gtk_window_present(w->gtkWindow());
}

void SceneHost::openUrlContexts(std::vector<platform::OpenUrlContext> contexts)
{
    if (!m_sceneDelegate || m_disconnected)
        return;
    m_sceneDelegate->sceneOpenUrlContexts(*m_scene, contexts);
    notify("sceneOpenUrlContexts");
}

void SceneHost::continueUserActivity(platform::UserActivity activity)
{
    if (!m_sceneDelegate || m_disconnected)
        return;
    m_sceneDelegate->sceneContinueUserActivity(*m_scene, activity);
    notify("sceneContinueUserActivity");
}

void SceneHost::activeChanged(bool active)
{
    if (m_disconnected)
        return;
    if (!active)
        return resignActive();
    // From Background this reports the return to the foreground and leaves the state Inactive, so
    // becoming active always follows it. In the other states it does nothing.
    enterForeground();
    if (m_sceneState == State::Active)
        return;
    // The state changes before the callbacks run, so an event raised from inside one is not
    // reported twice.
    m_sceneState = State::Active;
    m_sceneDelegate->sceneDidBecomeActive(*m_scene);
    notify("sceneDidBecomeActive");
    m_state.didBecomeActive();
    m_delegate.applicationDidBecomeActive();
}

void SceneHost::resignActive()
{
    if (m_sceneState != State::Active)
        return;
    m_sceneState = State::Inactive;
    m_sceneDelegate->sceneWillResignActive(*m_scene);
    notify("sceneWillResignActive");
    m_state.willResignActive();
    m_delegate.applicationWillResignActive();
}

void SceneHost::hiddenChanged(bool hidden)
{
    if (m_disconnected)
        return;
    if (!hidden)
        return enterForeground();
    // Does nothing unless the scene is active, so an inactive scene goes straight to the
    // background.
    resignActive();
    if (m_sceneState == State::Background)
        return;
    m_sceneState = State::Background;
    m_sceneDelegate->sceneDidEnterBackground(*m_scene);
    notify("sceneDidEnterBackground");
    m_state.didEnterBackground();
    m_delegate.applicationDidEnterBackground();
}

void SceneHost::enterForeground()
{
    if (m_sceneState != State::Background)
        return;
    m_sceneState = State::Inactive;
    m_sceneDelegate->sceneWillEnterForeground(*m_scene);
    notify("sceneWillEnterForeground");
    m_state.willEnterForeground();
    m_delegate.applicationWillEnterForeground();
}

void SceneHost::closeRequested()
{
    if (m_disconnected || !m_sceneDelegate)
        return;
    // Set before the callback, so that a second close or a later shutdown does not disconnect the
    // scene again.
    m_disconnected = true;
    m_sceneDelegate->sceneDidDisconnect(*m_scene);
    notify("sceneDidDisconnect");
}

void SceneHost::shutdown()
{
    if (m_sceneDelegate && !m_disconnected) {
        m_disconnected = true;
        m_sceneDelegate->sceneDidDisconnect(*m_scene);
    }
    // The delegate supplies the window, whose handlers point into the scene, so it is released
    // while the scene still exists. A repeated shutdown finds both pointers empty, which lets the
    // destructor call it again.
    m_sceneDelegate.reset();
    m_scene.reset();
}

} // namespace calvento::gtk
