#pragma once

// Sound resolution for a notification's `sound`: a file name becomes the
// platform sound to play. Never fails.

#include "platform/Bundle.h"
#include "platform/UserNotificationCenter.h"

#include <string_view>

namespace calvento::local_notifications {

// bundle may be null (no resource folder).
platform::NotificationSound resolveNotificationSound(const platform::Bundle* bundle, std::string_view name);

} // namespace calvento::local_notifications
