#pragma once

// The delegate of each connected window scene: it gives the scene a window
// whose root is the bridge view controller, forwards the connection, opened
// URLs and continued user activities to the bridge's scene-event proxy, and
// lays the privacy cover over the window while the scene is not active.

#include "bridge/SceneEventProxy.h"
#include "platform/Scene.h"
#include "platform/presentation/View.h"

#include <functional>
#include <memory>

namespace calvento {

// The brand colour of the cover, #123D56.
inline constexpr platform::Rgba kPrivacyCoverColor { 18.0 / 255.0, 61.0 / 255.0, 86.0 / 255.0, 1.0 };
inline constexpr platform::Rgba kPrivacyCoverTextColor { 1, 1, 1, 1 };
inline constexpr std::string_view kPrivacyCoverText = "Calvento";
inline constexpr double kPrivacyCoverMargin = 24;

class SceneDelegate final : public platform::WindowSceneDelegate {
public:
    static constexpr std::string_view kClassName = "SceneDelegate";

    struct Dependencies {
        platform::ViewFactory* views { nullptr };
        // Creates the bridge view controller, which loads and hosts the web layer.
        std::function<std::shared_ptr<platform::ContentViewController>()> makeBridgeViewController;
        // The bridge's shared proxy, fetched at each use.
        std::function<SceneEventProxy&()> sceneEventProxy;
    };

    explicit SceneDelegate(Dependencies dependencies) : m_dependencies(std::move(dependencies)) { }

    std::shared_ptr<platform::Window> window() const override { return m_window; }
    void setWindow(std::shared_ptr<platform::Window> window) override { m_window = std::move(window); }

    void sceneWillConnect(platform::Scene& scene, const platform::SceneSession& session,
        const platform::ConnectionOptions& options) override;
    void sceneOpenUrlContexts(platform::Scene& scene, const std::vector<platform::OpenUrlContext>& contexts) override;
    void sceneContinueUserActivity(platform::Scene& scene, const platform::UserActivity& activity) override;
    void sceneWillResignActive(platform::Scene&) override { showPrivacyCover(); }
    void sceneDidEnterBackground(platform::Scene&) override { showPrivacyCover(); }
    void sceneDidBecomeActive(platform::Scene&) override { removePrivacyCover(); }
    void sceneDidDisconnect(platform::Scene&) override { removePrivacyCover(); }

    // For tests: the installed cover, or null.
    const std::shared_ptr<platform::View>& privacyCover() const { return m_privacyCover; }

private:
    void showPrivacyCover();
    void removePrivacyCover();

    Dependencies m_dependencies;
    std::shared_ptr<platform::Window> m_window;
    std::shared_ptr<platform::View> m_privacyCover;
};

} // namespace calvento
