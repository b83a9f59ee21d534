/*
 * Turns window reports into a machine of three states (inactive, active, background) in which a
 * repeated report changes nothing. Each transition stores the new state first, then tells the
 * scene delegate, the callback observer, the application state and the application delegate, in
 * that order. Reports are dropped until a scene delegate exists and after the disconnect, which is
 * final.
 */
#include "App/SceneLifecycle.h"

namespace calvento {

namespace {
constexpr std::string_view kSceneIdentifier = "calvento-scene-1";
}

SceneLifecycle::SceneLifecycle(platform::ApplicationDelegate& delegate, platform::Application& state)
    : m_delegate(delegate)
    , m_state(state)
{
}

SceneLifecycle::~SceneLifecycle() { shutdown(); }

void SceneLifecycle::connect(const SceneFactory& makeScene, platform::ConnectionOptions options)
{
    if (m_scene)
        return;
    platform::SceneSession session { std::string(kSceneIdentifier), std::string(platform::kWindowApplicationSessionRole) };
    auto configuration = m_delegate.configurationForConnectingSceneSession(session, options);
    if (!configuration.delegateClass.make)
        return;
    // The scene is made before its delegate, so a report its window sends while makeScene runs
    // finds connected() false and is ignored.
    m_scene = makeScene();
    m_sceneDelegate = configuration.delegateClass.make();
    m_sceneDelegate->sceneWillConnect(*m_scene, session, options);
    notify("sceneWillConnect");
}

void SceneLifecycle::openUrlContexts(const std::vector<platform::OpenUrlContext>& contexts)
{
    if (!connected())
        return;
    m_sceneDelegate->sceneOpenUrlContexts(*m_scene, contexts);
    notify("sceneOpenUrlContexts");
}

void SceneLifecycle::continueUserActivity(const platform::UserActivity& activity)
{
    if (!connected())
        return;
    m_sceneDelegate->sceneContinueUserActivity(*m_scene, activity);
    notify("sceneContinueUserActivity");
}

void SceneLifecycle::windowActiveChanged(bool active)
{
    if (!connected())
        return;
    if (!active)
        return resignActive();
    // Focus may arrive while the scene is in the background: this moves it to inactive first, so
    // the delegate hears both steps. From inactive it does nothing.
    enterForeground();
    if (m_sceneState == State::Active)
        return;
    m_sceneState = State::Active;
    m_sceneDelegate->sceneDidBecomeActive(*m_scene);
    notify("sceneDidBecomeActive");
    m_state.didBecomeActive();
    m_delegate.applicationDidBecomeActive();
}

void SceneLifecycle::resignActive()
{
    if (m_sceneState != State::Active)
        return;
    m_sceneState = State::Inactive;
    m_sceneDelegate->sceneWillResignActive(*m_scene);
    notify("sceneWillResignActive");
    m_state.willResignActive();
    m_delegate.applicationWillResignActive();
}

void SceneLifecycle::windowHiddenChanged(bool hidden)
{
    if (!connected())
        return;
    if (!hidden)
        return enterForeground();
    resignActive();
    if (m_sceneState == State::Background)
        return;
    m_sceneState = State::Background;
    m_sceneDelegate->sceneDidEnterBackground(*m_scene);
    notify("sceneDidEnterBackground");
    m_state.didEnterBackground();
    m_delegate.applicationDidEnterBackground();
}

void SceneLifecycle::enterForeground()
{
    if (m_sceneState != State::Background)
        return;
    // A restored window stops at inactive; it takes a focus report to make it active.
    m_sceneState = State::Inactive;
    m_sceneDelegate->sceneWillEnterForeground(*m_scene);
    notify("sceneWillEnterForeground");
    m_state.willEnterForeground();
    m_delegate.applicationWillEnterForeground();
}

void SceneLifecycle::windowCloseRequested()
{
    if (!connected())
        return;
    disconnect();
    notify("sceneDidDisconnect");
}

void SceneLifecycle::disconnect()
{
    // Set before the callback, so a close reported from inside it is ignored. The scene object
    // stays until shutdown(), so hasScene() remains true and connect() makes no second one.
    m_disconnected = true;
    m_sceneDelegate->sceneDidDisconnect(*m_scene);
}

void SceneLifecycle::shutdown()
{
    // Skipped if the window was already closed. Unlike windowCloseRequested(), this path does not
    // tell the observer.
    if (connected())
        disconnect();
    m_sceneDelegate.reset();
    m_scene.reset();
}

} // namespace calvento
