#pragma once

// "Browser": shows one web page in the in-app browser over the bridge view
// controller, full screen or as a centred popover, and closes it again. It
// tells the web layer when the first load has ended ("browserPageLoaded")
// and when the user has closed the browser ("browserFinished"). At most one
// browser is current at a time; a browser is never reused for a second page.

#include "base/NonNull.h"
#include "bridge/Service.h"
#include "bridge/WireError.h"
#include "platform/TaskQueue.h"
#include "platform/presentation/PresentationContext.h"

#include <memory>
#include <mutex>
#include <string_view>

namespace calvento::browser {

inline constexpr std::string_view kServiceIdentifier = "Browser";

inline constexpr std::string_view kEventPageLoaded = "browserPageLoaded";
inline constexpr std::string_view kEventFinished = "browserFinished";

inline constexpr WireError kMessageInvalidUrl { {}, "Must provide a valid URL to open" };
inline constexpr WireError kMessageUnableToDisplay { {}, "Unable to display URL" };
inline constexpr WireError kMessageNoActiveWindow { {}, "No active window to close!" };

class BrowserService final : public Service, public platform::InAppBrowserDelegate, public platform::PresentationDelegate {
public:
    struct Dependencies {
        NonNull<platform::TaskQueue> mainQueue;
        // The bridge view controller's presentation context.
        NonNull<platform::PresentationContext> presentation;
    };

    explicit BrowserService(Dependencies dependencies);

    void open(const CallPtr& call);
    void close(const CallPtr& call);

    // InAppBrowserDelegate and PresentationDelegate: the browser's events, on the main thread.
    void browserDidCompleteInitialLoad(platform::InAppBrowser& browser, bool succeeded) override;
    void browserDidFinish(platform::InAppBrowser& browser) override;
    void presentationControllerDidDismiss(platform::ViewController& presented) override;

private:
    enum class BrowserEvent { Loaded, Finished };
    using EventHandler = std::function<void(BrowserEvent)>;

    std::weak_ptr<BrowserService> weakSelf();
    std::shared_ptr<platform::ViewController> bridgeViewController() const;
    void present(const CallPtr& call, const std::shared_ptr<platform::InAppBrowser>& browser);
    void raise(BrowserEvent event);
    // The user closed `browser`: the finished event, then the browser is forgotten.
    void userClosed(platform::ViewController& browser);
    static void handle(const std::weak_ptr<BrowserService>& weak, BrowserEvent event);

    NonNull<platform::TaskQueue> m_mainQueue;
    NonNull<platform::PresentationContext> m_presentation;

    // Written while a call is served (the service's queue) and on the main thread.
    mutable std::mutex m_mutex;
    std::shared_ptr<platform::InAppBrowser> m_current;
    EventHandler m_eventHandler;
};

std::shared_ptr<Service> makeBrowserService(BrowserService::Dependencies dependencies);

} // namespace calvento::browser
