#pragma once

// The "App" service: the application's identity, launch URL, state and
// language, and events for state changes and opened URLs.

#include "bridge/Service.h"
#include "platform/Environment.h"

#include <memory>
#include <vector>

namespace calvento {

namespace app {

class AppService final : public Service {
public:
    explicit AppService(const platform::Environment& environment);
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

    void handleUrlOpen(const platform::Notification& notification);

    std::shared_ptr<platform::TaskQueue> m_mainQueue;
    platform::NotificationCenter* m_notifications;
    platform::Application* m_application;
    std::shared_ptr<platform::Bundle> m_bundle;
    OpenUrlRecord* m_openUrls;

    // The service's own URL observers, then the four state handlers, in the
    // order they were registered. Written while loading, read when destroyed.
    std::vector<platform::NotificationCenter::Token> m_selfObservers;
    std::vector<platform::NotificationCenter::Token> m_stateHandlers;
};

} // namespace app

std::shared_ptr<Service> makeAppService(const platform::Environment& environment);

} // namespace calvento
