/*
 * Steps the application between active, inactive and background, running a skipped step first:
 * entering the background resigns active, and becoming active leaves the background. Each step
 * stores the new state before it posts, so an observer that asks state() gets the new one.
 */
#include "platform/Application.h"

namespace calvento::platform {

void Application::willResignActive()
{
    if (m_state != ApplicationState::Active)
        return;
    m_state = ApplicationState::Inactive;
    m_center.post(kApplicationWillResignActive, sender());
}

void Application::didEnterBackground()
{
    if (m_inBackground)
        return;
    willResignActive();
    m_inBackground = true;
    m_state = ApplicationState::Background;
    m_center.post(kApplicationDidEnterBackground, sender());
}

void Application::willEnterForeground()
{
    if (!m_inBackground)
        return;
    m_inBackground = false;
    // Not active yet: didBecomeActive finishes the move with a notification of its own.
    m_state = ApplicationState::Inactive;
    m_center.post(kApplicationWillEnterForeground, sender());
}

void Application::didBecomeActive()
{
    if (m_state == ApplicationState::Active)
        return;
    willEnterForeground();
    m_state = ApplicationState::Active;
    m_center.post(kApplicationDidBecomeActive, sender());
}

void Application::moveToBackground() { didEnterBackground(); }
void Application::moveToForeground() { didBecomeActive(); }

} // namespace calvento::platform
