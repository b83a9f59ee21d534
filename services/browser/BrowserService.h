#pragma once

// "Browser": shows one web page in the in-app browser over the bridge view
// controller, full screen or as a centred popover, and closes it again. It
// tells the web layer when the first load has ended ("browserPageLoaded")
// and when the user has closed the browser ("browserFinished"). At most one
// browser is current at a time; a browser is never reused for a second page.

#include "bridge/Service.h"
#include "platform/Environment.h"
#include "platform/presentation/PresentationContext.h"

#include <memory>
#include <mutex>
#include <string_view>

namespace calvento::browser {

inline constexpr std::string_view kServiceIdentifier = "Browser";

inline constexpr std::string_view kEventPageLoaded = "browserPageLoaded";
inline constexpr std::string_view kEventFinished = "browserFinished";

inline constexpr std::string_view kMessageInvalidUrl = "Must provide a valid URL to open";
inline constexpr std::string_view kMessageUnableToDisplay = "Unable to display URL";
inline constexpr std::string_view kMessageNoActiveWindow = "No active window to close!";

class BrowserService final : public Service, public platform::InAppBrowserDelegate, public platform::PresentationDelegate {
public:
    explicit BrowserService(const platform::Environment& environment);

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

    std::shared_ptr<platform::TaskQueue> m_mainQueue;
    std::shared_ptr<platform::PresentationContext> m_presentation;

    // Written while a call is served (the service's queue) and on the main thread.
    mutable std::mutex m_mutex;
    std::shared_ptr<platform::InAppBrowser> m_current;
    EventHandler m_eventHandler;
};

std::shared_ptr<Service> makeBrowserService(const platform::Environment& environment);

} // namespace calvento::browser
