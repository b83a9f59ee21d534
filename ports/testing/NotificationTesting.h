#pragma once

// The notification pieces of the testing port: a permission prompt that
// answers from a script, a presenter that records what the user would see,
// and a fixture that builds the platform's notification center on the
// harness's pumped queues and virtual clock (the center's dated tasks run
// once the clock is advanced and the queues pumped, without sleeping).

#include "bridge/NotificationRouter.h"
#include "platform/notifications/NotificationPermissionPrompt.h"
#include "platform/notifications/NotificationPresenter.h"
#include "platform/notifications/LocalUserNotificationCenter.h"
#include "ports/testing/BridgeHarness.h"
#include "services/local-notifications/LocalNotificationsService.h"

#include <deque>
#include <filesystem>
#include <mutex>

namespace calvento::testing {

class ScriptedPermissionPrompt final : public platform::NotificationPermissionPrompt {
public:
    // Answers given in order; when the script is empty, `fallback`. With
    // hold set, asks wait until answerHeld() is called.
    void script(std::vector<platform::PermissionAnswer> answers);
    platform::PermissionAnswer fallback { platform::PermissionAnswer::Granted };
    bool hold { false };
    void answerHeld(platform::PermissionAnswer answer);
    int asks() const;

    void ask(std::function<void(platform::PermissionAnswer)> answer) override;

private:
    mutable std::mutex m_mutex;
    std::deque<platform::PermissionAnswer> m_script;
    std::vector<std::function<void(platform::PermissionAnswer)>> m_held;
    int m_asks { 0 };
};

class RecordingNotificationPresenter final : public platform::NotificationPresenter {
public:
    struct Shown {
        platform::DeliveredNotification notification;
        uint32_t options;
    };
    std::vector<Shown> shown;
    std::vector<std::vector<std::string>> withdrawn;
    int withdrawAllCount { 0 };
    std::vector<int64_t> badges;

    void show(const platform::DeliveredNotification& notification, uint32_t options) override { shown.push_back({ notification, options }); }
    void withdraw(const std::vector<std::string>& identifiers) override { withdrawn.push_back(identifiers); }
    void withdrawAll() override { ++withdrawAllCount; }
    void badgeChanged(int64_t count) override { badges.push_back(count); }
};

class NotificationFixture {
public:
    // store: none gives an in-memory store. zone: the calendar's time zone.
    explicit NotificationFixture(BridgeHarness& harness, std::shared_ptr<platform::UserNotificationStore> store = nullptr,
        const std::string& zone = "UTC");
    ~NotificationFixture();
    NotificationFixture(const NotificationFixture&) = delete;
    NotificationFixture& operator=(const NotificationFixture&) = delete;

    BridgeHarness& harness;
    std::shared_ptr<platform::UserNotificationStore> store;
    std::shared_ptr<ScriptedPermissionPrompt> prompt { std::make_shared<ScriptedPermissionPrompt>() };
    std::shared_ptr<RecordingNotificationPresenter> presenter { std::make_shared<RecordingNotificationPresenter>() };
    std::shared_ptr<NotificationRouter> router { std::make_shared<NotificationRouter>() };
    std::shared_ptr<platform::NotificationCalendar> calendar;
    std::shared_ptr<platform::LocalUserNotificationCenter> center;

    // The service's dependencies: the pieces above and the harness's clock,
    // with the bundle and container the test made.
    local_notifications::LocalNotificationsService::Dependencies serviceDependencies(NonNull<platform::Bundle> bundle,
        NonNull<platform::Container> container) const;
    // The same with an empty bundle and an empty container in a folder of
    // the fixture's own, removed with it.
    local_notifications::LocalNotificationsService::Dependencies serviceDependencies();
    // Drops the center and builds a new one over the same store, as after a
    // restart of the application.
    void restart();

    // The center's state, asked through its queries and the harness run
    // until idle; a query that never answers throws.
    std::vector<platform::NotificationRequest> pending();
    std::vector<platform::DeliveredNotification> delivered();
    std::vector<platform::NotificationCategory> categories();
    std::vector<std::string> pendingIds();
    std::vector<std::string> deliveredIds();

private:
    void build();
    template<typename T, typename Ask>
    T ask(const char* query, Ask&& askCenter);

    std::filesystem::path m_scratch;

};

} // namespace calvento::testing
