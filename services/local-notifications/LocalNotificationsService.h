#pragma once

// The "LocalNotifications" service: schedules notifications with the
// device's notification center, lists and removes them, registers action
// types, asks for permission and reports arriving notifications and the
// user's responses. Calls arrive on the service's queue; the center's
// completions arrive on the center's queue and the service answers there.
//
// Files: this one and LocalNotificationsService.cpp (method table, load),
// Schedule.cpp ("schedule", "update"), Content.cpp and Trigger.cpp (building
// requests), Records.cpp (notification records), Sounds.cpp and
// Attachments.cpp (content pieces), Queries.cpp (queries, removal,
// permissions, the methods without an implementation), Actions.cpp
// ("registerActionTypes") and Delivery.cpp (the router's handler).

#include "base/NonNull.h"
#include "bridge/NotificationRouter.h"
#include "bridge/Service.h"
#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/Container.h"
#include "platform/notifications/NotificationCalendar.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "services/local-notifications/NotificationObjectStore.h"

#include <memory>

namespace calvento {

inline constexpr std::string_view kLocalNotificationsIdentifier = "LocalNotifications";

namespace local_notifications {

class LocalNotificationsService final : public Service {
public:
    struct Dependencies {
        // The device's notification center and the bridge runtime's router
        // that is its delegate.
        NonNull<platform::UserNotificationCenter> center;
        NonNull<NotificationRouter> router;
        // The user's calendar, for schedules.
        NonNull<platform::NotificationCalendar> calendar;
        NonNull<platform::Clock> clock;
        // Sounds, attachments and localised strings come from these.
        NonNull<platform::Bundle> bundle;
        NonNull<platform::Container> container;
    };

    explicit LocalNotificationsService(Dependencies dependencies);
    ~LocalNotificationsService() override;

    void load() override;

    NotificationObjectStore& objectStore() { return m_objects; }
    const NotificationObjectStore& objectStore() const { return m_objects; }

    // Notification records (basic and full form).
    // Takes the request so that a caller done with it gives its strings and
    // objects over instead of copying them.
    static Object basicRecord(platform::NotificationRequest request);
    Object fullRecord(const platform::NotificationRequest& request) const;

    // Request building, exposed for tests and the other methods.
    Result<platform::NotificationContent> buildContent(const Object& notification) const;
    // none: no trigger (shown at once).
    Result<std::optional<platform::NotificationTrigger>> buildTrigger(const Object& schedule) const;
    // The localisation lookup for notification strings.
    std::string localizedNotificationString(const std::string& key) const;

private:
    enum class Mode { Schedule, Update };

    static std::optional<std::vector<Object*>> notificationObjects(const CallPtr& call);

    // Method table, in registration order.
    void schedule(const CallPtr& call);
    void update(const CallPtr& call);
    void requestPermissions(const CallPtr& call);
    void checkPermissions(const CallPtr& call);
    void checkExactNotificationSetting(const CallPtr& call);
    void changeExactNotificationSetting(const CallPtr& call);
    void cancel(const CallPtr& call);
    void cancelAll(const CallPtr& call);
    void getPending(const CallPtr& call);
    void getByIds(const CallPtr& call);
    void getAll(const CallPtr& call);
    void registerActionTypes(const CallPtr& call);
    void areEnabled(const CallPtr& call);
    void getDeliveredNotifications(const CallPtr& call);
    void removeAllDeliveredNotifications(const CallPtr& call);
    void removeDeliveredNotifications(const CallPtr& call);
    void removeDeliveredNotificationsById(const CallPtr& call);
    void createChannel(const CallPtr& call);
    void deleteChannel(const CallPtr& call);
    void listChannels(const CallPtr& call);

    // Schedule.cpp
    void startScheduling(const CallPtr& call, Mode mode);
    void continueScheduling(const CallPtr& call, Mode mode);
    void scheduleEach(const CallPtr& call, std::vector<Object*> notifications);
    void logRefusals(const std::vector<std::optional<Error>>& errors);

    // Delivery.cpp: registers the router's handler for local notifications.
    void registerDeliveryHandler();

    std::weak_ptr<LocalNotificationsService> weakSelf();

    NonNull<platform::UserNotificationCenter> m_center;
    NonNull<NotificationRouter> m_router;
    NonNull<platform::NotificationCalendar> m_calendar;
    NonNull<platform::Clock> m_clock;
    NonNull<platform::Bundle> m_bundle;
    NonNull<platform::Container> m_container;
    NotificationObjectStore m_objects;
    // Kept here so that the router's weak reference stays valid while the
    // service lives; it holds the service weakly.
    std::shared_ptr<platform::UserNotificationCenterDelegate> m_deliveryHandler;
    // The bundle's Localizable.strings in the preferred localization.
    std::unordered_map<std::string, std::string> m_localizedStrings;
};

} // namespace local_notifications

std::shared_ptr<Service> makeLocalNotificationsService(local_notifications::LocalNotificationsService::Dependencies dependencies);

} // namespace calvento
