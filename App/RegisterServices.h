#pragma once

// Registers every native service with the bridge, in the order the web layer
// sees them announced. Each service folder contributes one line.

#include "bridge/Bridge.h"
#include "platform/Environment.h"

namespace calvento {

void registerServices(Bridge& bridge, const platform::Environment& environment);

} // namespace calvento
