#pragma once

// The "LocalNotifications" service: schedules notifications with the
// device's notification center, lists and removes them, registers action
// types, asks for permission and reports arriving notifications and the
// user's responses. Calls arrive on the service's queue; the center's
// completions arrive on the center's queue and the service answers there.
// "schedule" and "update" build their requests on a queue of their own, so
// that the center's queue is free to store the first of a long list while
// the rest are built.
//
// This is its entry layer: the method table and the handlers, which read the
// call's options, talk to the center and answer with the codes of Errors.h.
// NotificationRequestBuilder.h turns a notification object into a request
// (with Sounds.h and Attachments.h), NotificationRecords.h turns requests back into
// records, ActionTypes.h reads action types, and DeliveryHandler.h reports
// arriving notifications and responses.

#include "base/NonNull.h"
#include "bridge/NotificationRouter.h"
#include "bridge/Service.h"
#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/Container.h"
#include "platform/TaskQueue.h"
#include "platform/notifications/NotificationCalendar.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "services/local-notifications/DeliveryHandler.h"
#include "services/local-notifications/NotificationObjectStore.h"
#include "services/local-notifications/NotificationRequestBuilder.h"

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
        // Makes the queue that "schedule" and "update" build on.
        platform::QueueFactory& queues;
    };

    explicit LocalNotificationsService(Dependencies dependencies);
    ~LocalNotificationsService() override;

    void load() override;
    std::vector<ConfigKey> configKeys() const override;

private:
    enum class Mode { Schedule, Update };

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

    // "schedule" and "update".
    void startScheduling(const CallPtr& call, Mode mode);
    void continueScheduling(const CallPtr& call, Mode mode);
    void scheduleEach(const CallPtr& call, std::vector<Object*> notifications);
    void logRefusals(const std::vector<std::optional<Error>>& errors);

    std::weak_ptr<LocalNotificationsService> weakSelf();

    NonNull<platform::UserNotificationCenter> m_center;
    NonNull<NotificationRouter> m_router;
    NotificationRequestBuilder m_requests;
    std::shared_ptr<platform::TaskQueue> m_building;
    // Shared with the delivery handler, which reads what was passed.
    std::shared_ptr<NotificationObjectStore> m_objects = std::make_shared<NotificationObjectStore>();
    // Kept here so that the router's weak reference stays valid while the
    // service lives; it holds the service weakly.
    std::shared_ptr<DeliveryHandler> m_deliveryHandler;
};

} // namespace local_notifications

std::shared_ptr<Service> makeLocalNotificationsService(local_notifications::LocalNotificationsService::Dependencies dependencies);

} // namespace calvento
