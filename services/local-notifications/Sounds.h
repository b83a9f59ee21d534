#pragma once

// Sound resolution for a notification's `sound`: a file name becomes the
// platform sound to play, looked up in the bundle's "www" and then "public"
// folders (the exact name first, then a name the web build gave a content
// hash, alarm.wav as alarm__3fa9c.wav). Never fails: a name that matches no
// file is passed on as it is and the presenter decides what it plays.

#include "platform/Bundle.h"
#include "platform/notifications/UserNotificationCenter.h"

#include <string_view>

namespace calvento::local_notifications {

// The folders under the bundle's resource folder, in lookup order.
inline constexpr std::string_view kSoundFolders[] = { "www", "public" };

// bundle may be null (no resource folder).
platform::NotificationSound resolveNotificationSound(const platform::Bundle* bundle, std::string_view name);

// Whether a folder entry is a hashed copy of base.extension: the pattern
// ^base__.+\.extension$ with base and extension taken literally, compared
// without regard to (ASCII) case.
bool matchesHashedSoundName(std::string_view entry, std::string_view base, std::string_view extension);

} // namespace calvento::local_notifications
