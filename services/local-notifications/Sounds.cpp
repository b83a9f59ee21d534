#include "services/local-notifications/Sounds.h"

namespace calvento::local_notifications {

// First version: the name as passed; the lookup in the bundle's sound
// folders replaces this.
platform::NotificationSound resolveNotificationSound(const platform::Bundle*, std::string_view name)
{
    return platform::NotificationSound { std::string(name) };
}

} // namespace calvento::local_notifications
