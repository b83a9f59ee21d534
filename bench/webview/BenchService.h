#pragma once

// The service the web-view benchmark calls: a no-op, payloads both ways and
// a file in the container to fetch through bridge.localUrl.

#include "bridge/Service.h"
#include "platform/Container.h"

#include <memory>

namespace calvento::bench {

std::shared_ptr<Service> makeBenchService(std::shared_ptr<platform::Container> container);

} // namespace calvento::bench
