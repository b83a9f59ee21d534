#include "services/local-notifications/LocalNotificationsService.h"

#include "platform/Strings.h"

namespace calvento {

std::shared_ptr<Service> makeLocalNotificationsService(const platform::Environment& environment)
{
    return std::make_shared<local_notifications::LocalNotificationsService>(environment);
}

namespace local_notifications {

LocalNotificationsService::LocalNotificationsService(const platform::Environment& environment)
    : Service(std::string(kLocalNotificationsIdentifier))
    , m_environment(environment)
    , m_center(environment.notificationCenter)
    , m_calendar(environment.notificationCalendar)
{
    if (!m_calendar)
        m_calendar = platform::NotificationCalendar::create().value();
    if (m_environment.bundle)
        m_localizedStrings = platform::loadLocalizedStrings(*m_environment.bundle, "Localizable");

    using S = LocalNotificationsService;
    auto method = [this](std::string name, void (S::*member)(const CallPtr&)) {
        // Without a notification center every method is unavailable here.
        addMethod(std::move(name), ReturnKind::Promise, [this, member](const CallPtr& call) {
            if (!m_center) {
                call->rejectNotImplemented();
                return;
            }
            (this->*member)(call);
        });
    };
    method("schedule", &S::schedule);
    method("update", &S::update);
    method("requestPermissions", &S::requestPermissions);
    method("checkPermissions", &S::checkPermissions);
    method("checkExactNotificationSetting", &S::checkExactNotificationSetting);
    method("changeExactNotificationSetting", &S::changeExactNotificationSetting);
    method("cancel", &S::cancel);
    method("cancelAll", &S::cancelAll);
    method("getPending", &S::getPending);
    method("getByIds", &S::getByIds);
    method("getAll", &S::getAll);
    method("registerActionTypes", &S::registerActionTypes);
    method("areEnabled", &S::areEnabled);
    method("getDeliveredNotifications", &S::getDeliveredNotifications);
    method("removeAllDeliveredNotifications", &S::removeAllDeliveredNotifications);
    method("removeDeliveredNotifications", &S::removeDeliveredNotifications);
    method("removeDeliveredNotificationsById", &S::removeDeliveredNotificationsById);
    method("createChannel", &S::createChannel);
    method("deleteChannel", &S::deleteChannel);
    method("listChannels", &S::listChannels);
}

LocalNotificationsService::~LocalNotificationsService() = default;

void LocalNotificationsService::load()
{
    // A schedule's `at` must arrive as a date.
    setKeepsDates(true);
    registerDeliveryHandler();
}

std::weak_ptr<LocalNotificationsService> LocalNotificationsService::weakSelf()
{
    return std::static_pointer_cast<LocalNotificationsService>(shared_from_this());
}

std::string LocalNotificationsService::localizedNotificationString(const std::string& key) const
{
    auto it = m_localizedStrings.find(key);
    return it == m_localizedStrings.end() ? key : it->second;
}

} // namespace local_notifications
} // namespace calvento
