#pragma once

// The "appUrlOpen" payload, built from the object the bridge attaches to its
// open-URL and open-universal-link notifications.

#include "base/Value.h"

#include <optional>
#include <string>
#include <string_view>

namespace calvento::app {

// The absolute string of the URL the text converts to, or nothing when the
// text is not a well-formed URL reference.
std::optional<std::string> absoluteUrlString(std::string_view text);

// Nothing when the notification carries no dictionary (no event then); an
// empty object when the dictionary has no usable "url"; otherwise "url",
// "iosSourceApplication" and "iosOpenInPlace".
std::optional<Object> makeUrlOpenObject(const std::optional<Value>& notificationObject);

} // namespace calvento::app
