#pragma once

// The bridge's centred-popover placement: anchors a controller that will be
// shown as a popover at the centre of the bridge view controller's view,
// without an arrow, optionally with a preferred size. Main thread only.

#include "platform/presentation/Presentation.h"

#include <memory>
#include <optional>

namespace calvento {

// Sets the preferred size when one is given (otherwise the port sizes the
// popover to its content). When the controller has no popover presentation
// controller, or the bridge view controller is gone or has no view, only the
// size is set.
void placeCenteredPopover(platform::ViewController& controller, const std::shared_ptr<platform::ViewController>& bridgeViewController,
    std::optional<platform::Size> preferredSize = std::nullopt);

} // namespace calvento
