#pragma once

// Attachment building for a notification's `attachments`: each attachment
// object becomes a platform attachment for a local file. A failure makes the
// content fail; its message is the description written to the bridge log.

#include "bridge/types/Result.h"
#include "bridge/types/Value.h"
#include "platform/Bundle.h"
#include "platform/UserNotificationCenter.h"

#include <vector>

namespace calvento::local_notifications {

// bundle may be null (no web layer to map URLs into).
Result<std::vector<platform::NotificationAttachment>> buildNotificationAttachments(const Array& attachments,
    const platform::Bundle* bundle);

} // namespace calvento::local_notifications
