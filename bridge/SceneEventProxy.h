#pragma once

// The bridge's receiver of scene events. The scene delegate hands it the
// scene's connection, the URL contexts opened into the scene and the user
// activities continued in it, unchanged; the proxy turns the URLs among them
// into the open-URL record's entries and notifications (a browsing-web
// activity is a universal link). Main thread.

#include "bridge/OpenUrlRecord.h"
#include "platform/Scene.h"

#include <vector>

namespace calvento {

class SceneEventProxy {
public:
    explicit SceneEventProxy(OpenUrlRecord& record) : m_record(record) { }
    virtual ~SceneEventProxy() = default;

    virtual void connect(platform::Scene& scene, const platform::SceneSession& session,
        const platform::ConnectionOptions& options);
    virtual void openUrlContexts(platform::Scene& scene, const std::vector<platform::OpenUrlContext>& contexts);
    virtual void continueUserActivity(platform::Scene& scene, const platform::UserActivity& activity);

private:
    OpenUrlRecord& m_record;
};

// The options dictionary the open-URL notification carries, keyed by the option names.
Object openUrlOptionsObject(const platform::OpenUrlOptions& options);

} // namespace calvento
