#pragma once

// The error table of "LocalNotifications": every rejection carries one of
// these codes with exactly its message.

#include "bridge/ServiceCall.h"
#include "bridge/WireError.h"

#include <optional>
#include <string>
#include <string_view>

namespace calvento::local_notifications {

using ErrorRow = WireError;

inline constexpr ErrorRow kMissingNotifications { "OS-PLUG-LNOT-0001", "Must provide a notifications array as the notifications option." };
inline constexpr ErrorRow kMissingIdentifier { "OS-PLUG-LNOT-0002", "Notification is missing an identifier." };
inline constexpr ErrorRow kContentFailed { "OS-PLUG-LNOT-0003", "Unable to build the notification content." };
inline constexpr ErrorRow kTriggerFailed { "OS-PLUG-LNOT-0004", "Unable to create the notification, trigger construction failed." };
inline constexpr ErrorRow kScheduleFailed { "OS-PLUG-LNOT-0010", "Unable to schedule the notification." };
inline constexpr ErrorRow kNotNotificationObjects { "OS-PLUG-LNOT-0011", "Expected notifications to be a list of notification objects." };
inline constexpr ErrorRow kMissingIds { "OS-PLUG-LNOT-0012", "Must provide an ids array." };
inline constexpr ErrorRow kPermissionFailed { "OS-PLUG-LNOT-0013", "Unable to request notification permission." };
// Every call while the center's store cannot be read; the cause says why.
inline constexpr ErrorRow kUnavailable { "OS-PLUG-LNOT-0014", "Notifications are unavailable: their store cannot be read." };

// The domain of failures that the service itself attaches (content and trigger).
inline constexpr std::string_view kErrorDomain = "LocalNotifications";

// A failure of the service's own; its description goes to the bridge log.
inline Error ownFailure(std::string description = {}) { return Error { std::string(kErrorDomain), 0, std::move(description) }; }

} // namespace calvento::local_notifications
