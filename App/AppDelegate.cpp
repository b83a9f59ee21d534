/*
 * Builds the answer to a connecting scene session: the session's own role, plus a factory for its
 * delegate.
 */
#include "App/AppDelegate.h"

namespace calvento {

platform::SceneConfiguration AppDelegate::configurationForConnectingSceneSession(const platform::SceneSession& session,
    const platform::ConnectionOptions&)
{
    platform::SceneConfiguration configuration;
    configuration.name = std::string(kDefaultSceneConfigurationName);
    configuration.sessionRole = session.role;
    configuration.delegateClass.name = std::string(SceneDelegate::kClassName);
    // The factory owns a copy of the dependencies, so it needs nothing from this object when it
    // runs.
    configuration.delegateClass.make = [dependencies = m_sceneDependencies] {
        return std::make_unique<SceneDelegate>(dependencies);
    };
    return configuration;
}

} // namespace calvento
