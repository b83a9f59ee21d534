#pragma once

// The notification objects exactly as the web layer passed them, by request
// identifier. Filled by "schedule" and "update"; nothing removes entries, and
// they last until the process ends. One lock, held for a single read or write.

#include "base/Value.h"

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace calvento::local_notifications {

class NotificationObjectStore {
public:
    void put(const std::string& identifier, Object notification);
    // An absent entry reads as nothing; callers treat it as an empty object.
    std::optional<Object> get(const std::string& identifier) const;

private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, Object> m_objects;
};

} // namespace calvento::local_notifications
