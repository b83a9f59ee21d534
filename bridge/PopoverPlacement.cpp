/*
 * Applies the size first, then anchors the popover only if all it needs is there, so an early
 * return leaves the anchor untouched.
 */
#include "bridge/PopoverPlacement.h"

namespace calvento {

void placeCenteredPopover(platform::ViewController& controller, const std::shared_ptr<platform::ViewController>& bridgeViewController,
    std::optional<platform::Size> preferredSize)
{
    if (preferredSize)
        controller.setPreferredContentSize(preferredSize);
    auto* popover = controller.popoverPresentationController();
    if (!popover || !bridgeViewController)
        return;
    auto bounds = bridgeViewController->viewBounds();
    if (!bounds)
        return;
    popover->sourceView = bridgeViewController;
    // An empty rectangle marks a point: bounds of 400 by 300 at the origin give (200, 150).
    popover->sourceRect = platform::Rect { bounds->midX(), bounds->midY(), 0, 0 };
    popover->permittedArrowDirections = platform::kArrowDirectionNone;
}

} // namespace calvento
