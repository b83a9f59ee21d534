/*
 * Translates the platform's scene events into the bridge's own types and passes them to the
 * record. Events that arrive with the connection take the same two virtual methods as later ones,
 * so an override of those sees both.
 */
#include "bridge/SceneEventProxy.h"

namespace calvento {

Object openUrlOptionsObject(const platform::OpenUrlOptions& options)
{
    Object out;
    if (options.sourceApplication)
        out.set(std::string(kOpenUrlOptionSourceApplication), *options.sourceApplication);
    // The key is left out, not set to false, when the option does not apply.
    if (options.openInPlace)
        out.set(std::string(kOpenUrlOptionOpenInPlace), true);
    return out;
}

void SceneEventProxy::connect(platform::Scene& scene, const platform::SceneSession&,
    const platform::ConnectionOptions& options)
{
    // A URL or a link that started the application arrives with the connection.
    if (!options.urlContexts.empty())
        openUrlContexts(scene, options.urlContexts);
    // Activities come after URL contexts, so if both are present a link ends up as the last
    // recorded URL.
    for (auto& activity : options.userActivities)
        continueUserActivity(scene, activity);
}

void SceneEventProxy::openUrlContexts(platform::Scene&, const std::vector<platform::OpenUrlContext>& contexts)
{
    std::vector<OpenUrlContext> converted;
    converted.reserve(contexts.size());
    for (auto& context : contexts)
        converted.push_back(OpenUrlContext { context.url, openUrlOptionsObject(context.options) });
    m_record.openUrlContexts(converted);
}

void SceneEventProxy::continueUserActivity(platform::Scene&, const platform::UserActivity& activity)
{
    // Also guards the dereference below: an activity without a web page URL is ignored.
    if (activity.activityType != platform::kUserActivityTypeBrowsingWeb || !activity.webpageUrl)
        return;
    m_record.continueUserActivity(*activity.webpageUrl);
}

} // namespace calvento
