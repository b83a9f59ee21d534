#include "services/local-notifications/LocalNotificationsService.h"

// The router's handler for local notifications: the presentation question
// and the user's responses. First version: no handler is registered, so the
// router presents nothing in the foreground and holds responses.

namespace calvento::local_notifications {

void LocalNotificationsService::registerDeliveryHandler() { }

} // namespace calvento::local_notifications
