#include "services/local-notifications/LocalNotificationsService.h"

// "registerActionTypes". First version: the not-implemented rejection.

namespace calvento::local_notifications {

void LocalNotificationsService::registerActionTypes(const CallPtr& call) { call->rejectNotImplemented(); }

} // namespace calvento::local_notifications
