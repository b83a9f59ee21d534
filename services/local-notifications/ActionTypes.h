#pragma once

// The action types of "registerActionTypes" as notification categories:
// "GENERAL" first, then one category per action type that has an id.

#include "base/Value.h"
#include "bridge/Service.h"
#include "platform/notifications/UserNotificationCenter.h"

#include <vector>

namespace calvento::local_notifications {

// `types` holds objects only. An action type or an action without an id is
// left out, with a warning in the service's log.
std::vector<platform::NotificationCategory> categoriesForActionTypes(const Array& types, const Service& service);

} // namespace calvento::local_notifications
