#include "services/local-notifications/LocalNotificationsService.h"

#include "platform/Strings.h"

namespace calvento {

std::shared_ptr<Service> makeLocalNotificationsService(local_notifications::LocalNotificationsService::Dependencies dependencies)
{
    return std::make_shared<local_notifications::LocalNotificationsService>(std::move(dependencies));
}

namespace local_notifications {

LocalNotificationsService::LocalNotificationsService(Dependencies dependencies)
    : Service(std::string(kLocalNotificationsIdentifier))
    , m_center(std::move(dependencies.center))
    , m_router(std::move(dependencies.router))
    , m_calendar(std::move(dependencies.calendar))
    , m_clock(std::move(dependencies.clock))
    , m_bundle(std::move(dependencies.bundle))
    , m_container(std::move(dependencies.container))
    , m_localizedStrings(platform::loadLocalizedStrings(*m_bundle, "Localizable"))
{
    using S = LocalNotificationsService;
    auto method = [this](std::string name, void (S::*member)(const CallPtr&)) {
        addMethod(std::move(name), ReturnKind::Promise, member);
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
