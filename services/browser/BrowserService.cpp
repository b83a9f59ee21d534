/*
 * Opens a web page in an in-app browser over the bridge view controller, and closes it on request
 * or when the user dismisses it. An open call checks its input and claims m_current under the
 * mutex, then leaves popover placement and presentation to tasks on the main queue. Delegate
 * callbacks go through raise to the stored handler, which notifies listeners or dismisses the
 * browser. m_current is the shared state: while it is set, further opens are rejected, and the
 * paths that clear it after a failed presentation, a user's close or a close call first check that
 * it still holds their own browser.
 */
#include "services/browser/BrowserService.h"

#include "bridge/Color.h"
#include "bridge/PopoverPlacement.h"
#include "platform/net/Url.h"

namespace calvento::browser {

using platform::Animated;
using platform::ModalPresentationStyle;

BrowserService::BrowserService(Dependencies dependencies)
    : Service(std::string(kServiceIdentifier))
    , m_mainQueue(std::move(dependencies.mainQueue))
    , m_presentation(std::move(dependencies.presentation))
{
    addMethod("open", ReturnKind::Promise, &BrowserService::open);
    addMethod("close", ReturnKind::Promise, &BrowserService::close);
}

std::weak_ptr<BrowserService> BrowserService::weakSelf()
{
    // Needs a shared_ptr that already owns the service, so it cannot be used from the constructor.
    return std::static_pointer_cast<BrowserService>(shared_from_this());
}

std::shared_ptr<platform::ViewController> BrowserService::bridgeViewController() const
{
    return m_presentation->rootViewController();
}

void BrowserService::open(const CallPtr& call)
{
    auto text = call->getString("url");
    auto url = text ? platform::Url::fromString(*text) : std::nullopt;
    if (!url) {
        rejectWith(call, kMessageInvalidUrl);
        return;
    }
    std::optional<platform::Rgba> tint;
    // A colour that does not parse is no error: tint stays empty and the page still opens.
    if (auto colorText = call->getString("toolbarColor"))
        if (auto color = parseHexColor(*colorText))
            tint = platform::Rgba { color->red, color->green, color->blue, color->alpha };
    // Any other style, or none, means full screen.
    bool popover = call->getString("presentationStyle") == "popover";

    std::shared_ptr<platform::InAppBrowser> browser;
    {
        std::lock_guard lock(m_mutex);
        auto scheme = url->scheme();
        bool displayable = !m_current && url->hasScheme() && (scheme == "http" || scheme == "https");
        if (displayable) {
            browser = m_presentation->makeBrowser(url->absoluteString());
            browser->setDelegate(std::static_pointer_cast<BrowserService>(shared_from_this()));
            browser->setPreferredBarTintColor(tint);
            browser->setModalPresentationStyle(popover ? ModalPresentationStyle::Popover : ModalPresentationStyle::FullScreen);
            // Claimed under the same lock as the !m_current test and before anything is shown, so
            // of two opens in quick succession the second finds it set and is rejected.
            m_current = browser;
        }
    }
    if (!browser) {
        rejectWith(call, kMessageUnableToDisplay);
        return;
    }
    if (popover) {
        // Queued before the presentation, so it runs first.
        m_mainQueue->post([weak = weakSelf(), browser] {
            auto self = weak.lock();
            if (!self)
                return;
            if (auto* controller = browser->popoverPresentationController())
                controller->delegate = std::static_pointer_cast<platform::PresentationDelegate>(self);
        });
    }
    {
        std::lock_guard lock(m_mutex);
        // The handler is stored in the service itself, so a strong capture would form a cycle and
        // keep the service alive.
        m_eventHandler = [weak = weakSelf()](BrowserEvent event) { handle(weak, event); };
    }
    m_mainQueue->post([weak = weakSelf(), call, browser, popover] {
        if (popover) {
            // Placement needs no service: it belongs to the bridge.
            auto self = weak.lock();
            auto root = self ? self->bridgeViewController() : nullptr;
            auto width = call->getInt("width");
            auto height = call->getInt("height");
            // Both sizes are needed: a width of 400 without a height falls to the default
            // placement.
            if (width && height)
                placeCenteredPopover(*browser, root, platform::Size { static_cast<double>(*width), static_cast<double>(*height) });
            else
                placeCenteredPopover(*browser, root);
        }
        if (auto self = weak.lock())
            self->present(call, browser);
    });
}

void BrowserService::present(const CallPtr& call, const std::shared_ptr<platform::InAppBrowser>& browser)
{
    auto root = bridgeViewController();
    if (!bridge() || !root)
        return;
    // The call resolves when the presentation completes, not when it starts.
    bool started = root->present(browser, Animated::Yes, [call] { call->resolve(); });
    if (!started) {
        // The bridge view controller shows something else (a share sheet):
        // the platform would drop the presentation silently and keep this
        // browser current for good. Give it up and say so instead.
        {
            std::lock_guard lock(m_mutex);
            if (m_current == browser)
                m_current.reset();
        }
        rejectWith(call, kMessageUnableToDisplay);
    }
}

void BrowserService::handle(const std::weak_ptr<BrowserService>& weak, BrowserEvent event)
{
    auto self = weak.lock();
    if (!self)
        return;
    if (event == BrowserEvent::Loaded) {
        self->notifyListeners(kEventPageLoaded);
        return;
    }
    auto root = self->bridgeViewController();
    if (!self->bridge() || !root)
        return;
    // The finished event waits for the dismissal to complete, unlike the loaded event, which goes
    // out at once.
    root->dismiss(Animated::Yes, [weak] {
        if (auto self = weak.lock())
            self->notifyListeners(kEventFinished);
    });
}

void BrowserService::raise(BrowserEvent event)
{
    EventHandler handler;
    {
        std::lock_guard lock(m_mutex);
        // Copied so that it runs with the mutex released: the handler reaches outside code, and
        // m_mutex is not recursive.
        handler = m_eventHandler;
    }
    if (handler)
        handler(event);
}

// The success flag is ignored, so a failed first load also raises the loaded event.
void BrowserService::browserDidCompleteInitialLoad(platform::InAppBrowser&, bool) { raise(BrowserEvent::Loaded); }

void BrowserService::browserDidFinish(platform::InAppBrowser& browser) { userClosed(browser); }

void BrowserService::presentationControllerDidDismiss(platform::ViewController& presented) { userClosed(presented); }

void BrowserService::userClosed(platform::ViewController& browser)
{
    // Must come before the lock below, because raise takes m_mutex itself.
    raise(BrowserEvent::Finished);
    // Forgotten now, before the dismissal completes, so that a new "open" is
    // accepted from here on. Only this browser: a later one stays current.
    std::lock_guard lock(m_mutex);
    if (m_current.get() == &browser)
        m_current.reset();
}

void BrowserService::close(const CallPtr& call)
{
    m_mainQueue->post([weak = weakSelf(), call] {
        auto self = weak.lock();
        std::shared_ptr<platform::InAppBrowser> closing;
        if (self) {
            std::lock_guard lock(self->m_mutex);
            closing = self->m_current;
        }
        // Also covers a service that is gone, since closing is then null; past this point self is
        // set.
        if (!closing) {
            rejectWith(call, kMessageNoActiveWindow);
            return;
        }
        auto root = self->bridgeViewController();
        if (!self->bridge() || !root)
            return;
        // Until this completion runs, the browser stays current and a new open is rejected.
        // Holding closing lets the check below spare a browser opened since.
        root->dismiss(Animated::Yes, [weak, call, closing] {
            call->resolve();
            if (auto self = weak.lock()) {
                std::lock_guard lock(self->m_mutex);
                if (self->m_current == closing)
                    self->m_current.reset();
            }
        });
    });
}

std::shared_ptr<Service> makeBrowserService(BrowserService::Dependencies dependencies)
{
    return std::make_shared<BrowserService>(std::move(dependencies));
}

} // namespace calvento::browser
