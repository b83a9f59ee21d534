#pragma once

// The notification records the queries answer with and the events carry.
// The basic record ("getPending") is read from the request alone; the full
// record ("getAll", "getByIds", "getDeliveredNotifications" and the
// delivery events) adds what only the object the web layer passed holds.

#include "base/Value.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "services/local-notifications/NotificationObjectStore.h"

namespace calvento::local_notifications {

// id, title, body, and extra and schedule when present; their top-level
// dates as whole-second text. Takes the request so that a caller done with
// it gives its strings and objects over instead of copying them.
Object basicRecord(platform::NotificationRequest request);
// The JSON text of the request's basic record, appended to `out` without
// building the record: for the long lists of "getPending".
void appendBasicRecordJson(std::string& out, const platform::NotificationRequest& request);

// The basic record with sound, actionTypeId, attachments, and badge and
// foreground when present; a request without a stored object reads as one
// passed without those keys.
Object fullRecord(const platform::NotificationRequest& request, const NotificationObjectStore& objects);

} // namespace calvento::local_notifications
