#pragma once

// Attachment building for a notification's `attachments`: each attachment
// object becomes a platform attachment for a local file. The web layer names
// files by the URLs it uses (app://localhost/... inside the bundle's web
// layer or its container area, file URLs inside the container); anything
// else maps to no file. A failure makes the content fail; its message is the
// description written to the bridge log, its code the platform's own text
// when the platform refused the file.

#include "base/Result.h"
#include "base/Value.h"
#include "platform/Bundle.h"
#include "platform/Container.h"
#include "platform/notifications/UserNotificationCenter.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace calvento::local_notifications {

// The platform's attachment option keys, by the web layer's key.
inline constexpr std::pair<std::string_view, std::string_view> kAttachmentOptionKeys[] = {
    { "iosUNNotificationAttachmentOptionsTypeHintKey", "UNNotificationAttachmentOptionsTypeHintKey" },
    { "iosUNNotificationAttachmentOptionsThumbnailHiddenKey", "UNNotificationAttachmentOptionsThumbnailHiddenKey" },
    { "iosUNNotificationAttachmentOptionsThumbnailClippingRectKey", "UNNotificationAttachmentOptionsThumbnailClippingRectKey" },
    { "iosUNNotificationAttachmentOptionsThumbnailTimeKey", "UNNotificationAttachmentOptionsThumbnailTimeKey" },
};

// bundle and container may be null (no web layer or container to map into).
Result<std::vector<platform::NotificationAttachment>> buildNotificationAttachments(const Array& attachments,
    const platform::Bundle* bundle, const std::shared_ptr<platform::Container>& container);

// What the platform does with a local file: an attachment, or its refusal
// (a file that is missing, not a regular file, or of a kind that cannot be
// shown with a notification).
Result<platform::NotificationAttachment> makePlatformAttachment(std::string identifier, const std::filesystem::path& file,
    std::vector<std::pair<std::string, std::string>> options);

} // namespace calvento::local_notifications
