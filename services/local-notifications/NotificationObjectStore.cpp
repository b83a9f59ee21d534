/*
 * Keeps a trimmed copy of each notification object under its request identifier, and hands out
 * copies, so callers on different queues never share one.
 */
#include "services/local-notifications/NotificationObjectStore.h"

namespace calvento::local_notifications {

void NotificationObjectStore::put(const std::string& identifier, Object notification)
{
    Object kept;
    for (auto key : { "sound", "attachments", "foreground", "silent" })
        if (auto* value = notification.find(key))
            kept.appendUnchecked(key, std::move(*value));
    // The kept object is built before locking, so readers wait only for the map write.
    std::lock_guard lock(m_mutex);
    m_objects.insert_or_assign(identifier, std::move(kept));
}

std::optional<Object> NotificationObjectStore::get(const std::string& identifier) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_objects.find(identifier);
    if (it == m_objects.end())
        return std::nullopt;
    return it->second;
}

} // namespace calvento::local_notifications
