#pragma once

// Notification requests, delivered notifications and categories as JSON
// text for the store. Lossless: dates anywhere in the user information stay
// dates ({"$date": milliseconds}; an object key of the user's own that
// starts with "$" gets one more "$" so it is never taken for the tag), and
// every key, cap_schedule and cap_extra included, is kept as it is.

#include "base/Result.h"
#include "platform/notifications/UserNotificationCenter.h"

#include <string>
#include <string_view>

namespace calvento::platform {

std::string encodeNotificationRequest(const NotificationRequest& request);
// Replaces out's contents (so a caller can reuse one buffer).
void encodeNotificationRequestTo(std::string& out, const NotificationRequest& request);
// Appends to out instead.
void appendNotificationRequestTo(std::string& out, const NotificationRequest& request);
Result<NotificationRequest> decodeNotificationRequest(std::string_view text);

std::string encodeNotificationCategory(const NotificationCategory& category);
Result<NotificationCategory> decodeNotificationCategory(std::string_view text);

// A value with its dates tagged, and back.
Value tagValueDates(const Value& value);
Value untagValueDates(Value value);

} // namespace calvento::platform
