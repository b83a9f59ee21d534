#include "services/local-notifications/LocalNotificationsService.h"

// Queries, removal, permissions and the methods without an implementation
// here. First version: every method answers with the not-implemented rejection.

namespace calvento::local_notifications {

void LocalNotificationsService::requestPermissions(const CallPtr& call) { call->rejectNotImplemented(); }
void LocalNotificationsService::checkPermissions(const CallPtr& call) { call->rejectNotImplemented(); }
void LocalNotificationsService::checkExactNotificationSetting(const CallPtr& call) { call->rejectNotImplemented(); }
void LocalNotificationsService::changeExactNotificationSetting(const CallPtr& call) { call->rejectNotImplemented(); }
void LocalNotificationsService::cancel(const CallPtr& call) { call->rejectNotImplemented(); }
void LocalNotificationsService::cancelAll(const CallPtr& call) { call->rejectNotImplemented(); }
void LocalNotificationsService::getPending(const CallPtr& call) { call->rejectNotImplemented(); }
void LocalNotificationsService::getByIds(const CallPtr& call) { call->rejectNotImplemented(); }
void LocalNotificationsService::getAll(const CallPtr& call) { call->rejectNotImplemented(); }
void LocalNotificationsService::areEnabled(const CallPtr& call) { call->rejectNotImplemented(); }
void LocalNotificationsService::getDeliveredNotifications(const CallPtr& call) { call->rejectNotImplemented(); }
void LocalNotificationsService::removeAllDeliveredNotifications(const CallPtr& call) { call->rejectNotImplemented(); }
void LocalNotificationsService::removeDeliveredNotifications(const CallPtr& call) { call->rejectNotImplemented(); }
void LocalNotificationsService::removeDeliveredNotificationsById(const CallPtr& call) { call->rejectNotImplemented(); }
void LocalNotificationsService::createChannel(const CallPtr& call) { call->rejectNotImplemented(); }
void LocalNotificationsService::deleteChannel(const CallPtr& call) { call->rejectNotImplemented(); }
void LocalNotificationsService::listChannels(const CallPtr& call) { call->rejectNotImplemented(); }

} // namespace calvento::local_notifications
