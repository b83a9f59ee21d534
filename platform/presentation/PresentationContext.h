#pragma once

// The bridge view controller's presentation context, as a port provides it:
// the root of the chain of presented controllers, and the port's own in-app
// browser and share sheet.

#include "platform/presentation/Presentation.h"
#include "platform/presentation/InAppBrowser.h"
#include "platform/presentation/ShareSheet.h"

#include <memory>
#include <string>
#include <vector>

namespace calvento::platform {

class PresentationContext {
public:
    virtual ~PresentationContext() = default;

    // The bridge view controller while it exists. Main thread only.
    virtual std::shared_ptr<ViewController> rootViewController() const = 0;
    // A browser for an absolute http(s) URL, not yet shown. Safe from any
    // thread: the port builds its widgets when the browser is first shown.
    virtual std::shared_ptr<InAppBrowser> makeBrowser(std::string url) = 0;
    // A share sheet for the items, not yet shown. Main thread only. On a
    // large window its style is popover (anchored by whoever presents it).
    virtual std::shared_ptr<ShareSheet> makeShareSheet(std::vector<ShareItem> items) = 0;
};

} // namespace calvento::platform
