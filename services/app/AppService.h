#pragma once

// The "App" service: the application's identity, launch URL, state and
// language, and events for state changes and opened URLs.

#include "base/NonNull.h"
#include "bridge/OpenUrlRecord.h"
#include "bridge/Service.h"
#include "platform/Application.h"
#include "platform/Bundle.h"
#include "platform/EventBus.h"
#include "platform/TaskQueue.h"

#include <memory>
#include <vector>

namespace calvento {

namespace app {

class AppService final : public Service {
public:
    struct Dependencies {
        NonNull<platform::TaskQueue> mainQueue;
        platform::EventBus& events;
        platform::Application& application;
        NonNull<platform::Bundle> bundle;
        OpenUrlRecord& openUrls;
    };

    explicit AppService(Dependencies dependencies);
    ~AppService() override;

    // Registers the URL and application-state observers.
    void load() override;

private:
    void exitApp(const CallPtr& call);
    void getInfo(const CallPtr& call);
    void getAppLanguage(const CallPtr& call);
    void getLaunchUrl(const CallPtr& call);
    void getState(const CallPtr& call);
    void minimizeApp(const CallPtr& call);
    void toggleBackButtonHandler(const CallPtr& call);

    void handleUrlOpen(const platform::BusEvent& notification);

    Dependencies m_dependencies;

    // The service's own URL observers, then the four state handlers, in the
    // order they were registered. Written while loading, read when destroyed.
    std::vector<platform::EventBus::Token> m_selfObservers;
    std::vector<platform::EventBus::Token> m_stateHandlers;
};

} // namespace app

std::shared_ptr<Service> makeAppService(app::AppService::Dependencies dependencies);

} // namespace calvento
