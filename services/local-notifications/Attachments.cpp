#include "services/local-notifications/Attachments.h"

namespace calvento::local_notifications {

// First version: identifiers and URLs are checked, the URL is kept as it is.
// Mapping web URLs to local files and the options table replace this.
Result<std::vector<platform::NotificationAttachment>> buildNotificationAttachments(const Array& attachments,
    const platform::Bundle*)
{
    std::vector<platform::NotificationAttachment> out;
    for (auto& item : attachments) {
        auto* object = item.asObject();
        if (!object || object->empty())
            return Error::make("", "");
        auto id = object->getString("id");
        if (!id)
            return Error::make("", "");
        auto url = object->getString("url");
        if (!url)
            return Error::make("", "");
        out.push_back({ std::string(*id), std::string(*url), {} });
    }
    return out;
}

} // namespace calvento::local_notifications
