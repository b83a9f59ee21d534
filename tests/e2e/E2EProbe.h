#pragma once

// A service for end-to-end tests only: it is linked into the e2e host
// program, never into calvento. Its methods exercise the bridge without
// depending on the shipped services.

#include "bridge/Service.h"
#include "platform/Environment.h"

#include <memory>

namespace calvento::e2e {

inline constexpr std::string_view kProbeIdentifier = "E2EProbe";

std::shared_ptr<Service> makeProbeService(const platform::Environment& environment);

} // namespace calvento::e2e
