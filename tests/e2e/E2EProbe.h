#pragma once

// A service for end-to-end tests only: it is linked into the e2e host
// program, never into calvento. Its methods exercise the bridge without
// depending on the shipped services.

#include "bridge/Service.h"
#include "base/NonNull.h"
#include "platform/Container.h"

#include <memory>

namespace calvento::e2e {

inline constexpr std::string_view kProbeIdentifier = "E2EProbe";

std::shared_ptr<Service> makeProbeService(NonNull<platform::Container> container);

} // namespace calvento::e2e
