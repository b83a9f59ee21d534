#pragma once

// The application delegate: it answers every connecting scene session with
// the configuration "Default Configuration" whose delegate class is
// SceneDelegate, and does nothing else. Its window stays absent; windows
// belong to the scene delegates.

#include "App/SceneDelegate.h"
#include "platform/Scene.h"

namespace calvento {

inline constexpr std::string_view kDefaultSceneConfigurationName = "Default Configuration";

class AppDelegate final : public platform::ApplicationDelegate {
public:
    // What each scene delegate it configures is created with.
    explicit AppDelegate(SceneDelegate::Dependencies sceneDependencies) : m_sceneDependencies(std::move(sceneDependencies)) { }

    std::shared_ptr<platform::Window> window() const override { return m_window; }
    void setWindow(std::shared_ptr<platform::Window> window) override { m_window = std::move(window); }

    bool didFinishLaunching(const platform::LaunchOptions&) override { return true; }
    platform::SceneConfiguration configurationForConnectingSceneSession(const platform::SceneSession& session,
        const platform::ConnectionOptions&) override;

    // The delegate class a configuration names.
    static std::string_view sceneDelegateClassName() { return SceneDelegate::kClassName; }

private:
    SceneDelegate::Dependencies m_sceneDependencies;
    std::shared_ptr<platform::Window> m_window;
};

} // namespace calvento
