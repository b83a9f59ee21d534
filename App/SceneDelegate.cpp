/*
 * Sets up a scene's window on connection, passes later scene events on to the proxy, and builds or
 * drops the privacy cover. The window and the cover are the state these steps share: without a
 * window no cover is made, and at most one cover is held at a time.
 */
#include "App/SceneDelegate.h"

namespace calvento {

using platform::LayoutAttribute;
using platform::LayoutRelation;

void SceneDelegate::sceneWillConnect(platform::Scene& scene, const platform::SceneSession& session,
    const platform::ConnectionOptions& options)
{
    auto* windowScene = scene.windowScene();
    if (!windowScene)
        return;
    // A window or root controller that is already set is kept, so connecting again does not load
    // the web layer twice.
    if (!m_window)
        m_window = windowScene->makeWindow();
    if (!m_window->rootViewController())
        m_window->setRootViewController(m_dependencies.makeBridgeViewController());
    m_dependencies.sceneEventProxy().connect(scene, session, options);
    m_window->makeKeyAndVisible();
}

void SceneDelegate::sceneOpenUrlContexts(platform::Scene& scene, const std::vector<platform::OpenUrlContext>& contexts)
{
    m_dependencies.sceneEventProxy().openUrlContexts(scene, contexts);
}

void SceneDelegate::sceneContinueUserActivity(platform::Scene& scene, const platform::UserActivity& activity)
{
    m_dependencies.sceneEventProxy().continueUserActivity(scene, activity);
}

void SceneDelegate::showPrivacyCover()
{
    // Resigning active and entering the background both lead here; the second call finds the cover
    // in place and leaves it.
    if (m_privacyCover || !m_window)
        return;
    auto& views = *m_dependencies.views;
    auto cover = views.makeView(m_window->bounds());
    cover->setBackgroundColor(kPrivacyCoverColor);
    cover->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
    cover->setAccessibilityViewIsModal(true);

    auto label = views.makeLabel();
    label->setText(std::string(kPrivacyCoverText));
    label->setPreferredFont(platform::TextStyle::Title1);
    label->setAdjustsFontForContentSizeCategory(true);
    label->setTextColor(kPrivacyCoverTextColor);
    label->setTextAlignment(platform::TextAlignment::Center);
    // Otherwise the constraints derived from the label's frame would conflict with the ones
    // activated below.
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    cover->addSubview(label);

    // The label is already inside the cover, which constraints between the two need. The trailing
    // constant is negative because it is measured from the cover's right edge: a cover 320 wide
    // leaves the label at most 320 - 24 - 24 = 272.
    views.activateConstraints({
        { label.get(), LayoutAttribute::CenterX, LayoutRelation::Equal, cover.get(), LayoutAttribute::CenterX, 0 },
        { label.get(), LayoutAttribute::CenterY, LayoutRelation::Equal, cover.get(), LayoutAttribute::CenterY, 0 },
        { label.get(), LayoutAttribute::Leading, LayoutRelation::GreaterOrEqual, cover.get(), LayoutAttribute::Leading,
            kPrivacyCoverMargin },
        { label.get(), LayoutAttribute::Trailing, LayoutRelation::LessOrEqual, cover.get(), LayoutAttribute::Trailing,
            -kPrivacyCoverMargin },
    });

    m_window->addSubview(cover);
    m_privacyCover = std::move(cover);
}

void SceneDelegate::removePrivacyCover()
{
    if (m_privacyCover)
        m_privacyCover->removeFromSuperview();
    // Clearing the pointer lets the next showPrivacyCover build a new cover with the window's
    // bounds at that time.
    m_privacyCover.reset();
}

} // namespace calvento
