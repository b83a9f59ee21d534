#pragma once

// What the records and the presentation read later of the notification
// objects the web layer passed (sound, attachments, foreground, silent), by
// request identifier; the rest of an object travels in its request. Filled
// by "schedule" and "update"; nothing removes entries, and they last until
// the process ends. One lock, held for a single read or write.

#include "base/Value.h"

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace calvento::local_notifications {

class NotificationObjectStore {
public:
    // Replaces what was kept for the identifier with the notification's kept keys.
    void put(const std::string& identifier, Object notification);
    // An absent entry reads as nothing; callers treat it as an empty object.
    std::optional<Object> get(const std::string& identifier) const;

private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, Object> m_objects;
};

} // namespace calvento::local_notifications
