#pragma once

// The one shape of a service's rejection on the wire: a code (empty for the
// services that reject without one) and a message. Each service lists its
// rows next to its other wire strings; a message may hold fields that the
// service puts in before rejecting.

#include "base/Result.h"
#include "bridge/ServiceCall.h"

#include <optional>
#include <string_view>

namespace calvento {

struct WireError {
    std::string_view code;
    std::string_view message;
};

// Rejects with the row's message, its code when it has one, and `cause`
// (the failure behind it, when there is one).
void rejectWith(const CallPtr& call, const WireError& row, std::optional<Error> cause = std::nullopt);

} // namespace calvento
