/*
 * Offers text, links and files to the system's share sheet and answers the call with what the user
 * did. share() gathers the items on the thread that serves the call, then posts to the main queue,
 * where present() finds a view controller and shows the sheet. The call is then answered from the
 * sheet's completion handler, or earlier when there is nothing to share or a sheet is already up.
 */
#include "services/share/ShareService.h"

#include "platform/net/Url.h"

namespace calvento::share {

using platform::ShareItem;

ShareService::ShareService(Dependencies dependencies)
    : Service(std::string(kServiceIdentifier))
    , m_mainQueue(std::move(dependencies.mainQueue))
    , m_presentation(std::move(dependencies.presentation))
{
    addMethod("canShare", ReturnKind::Promise, &ShareService::canShare);
    addMethod("share", ReturnKind::Promise, &ShareService::share);
}

// Answers true without checking anything.
void ShareService::canShare(const CallPtr& call) { call->resolve(Object { { "value", true } }); }

void ShareService::share(const CallPtr& call)
{
    // Items keep a fixed order: text, url, then files. Text that does not parse as a URL is
    // skipped without an error, so one bad file does not stop the others.
    std::vector<ShareItem> items;
    if (auto text = call->getString("text"))
        items.push_back({ ShareItem::Kind::Text, std::string(*text) });
    if (auto text = call->getString("url"))
        if (auto url = platform::Url::fromString(*text))
            items.push_back({ ShareItem::Kind::Url, url->absoluteString() });
    std::optional<std::string> title;
    if (auto text = call->getString("title"))
        title = std::string(*text);
    if (auto* files = call->getArray("files"))
        for (auto& file : *files)
            if (auto* text = file.asString())
                if (auto url = platform::Url::fromString(*text))
                    items.push_back({ ShareItem::Kind::Url, url->absoluteString() });
    // The title is not an item, so a call with only a title is rejected here.
    if (items.empty()) {
        rejectWith(call, kMessageNothingToShare);
        return;
    }
    // Always a separate main-queue step, even for a call served on the main thread.
    m_mainQueue->post([weak = std::weak_ptr(shared_from_this()), call, items = std::move(items), title = std::move(title)]() mutable {
        // The queued step holds the service weakly; if it is gone by now, nothing is shown and the
        // call gets no answer.
        if (auto self = std::static_pointer_cast<ShareService>(weak.lock()))
            self->present(call, std::move(items), std::move(title));
    });
}

void ShareService::present(const CallPtr& call, std::vector<ShareItem> items, std::optional<std::string> title)
{
    auto root = m_presentation->rootViewController();
    // Without a bridge or its view controller there is nowhere to show the
    // sheet; the call stays unanswered, as the page that made it is gone.
    if (!bridge() || !root)
        return;
    auto sheet = m_presentation->makeShareSheet(std::move(items));
    if (title)
        sheet->setSubject(title);
    sheet->setCompletionWithItemsHandler(
        [call](std::optional<std::string> activityType, bool completed, std::optional<Error> error) {
            // The error is checked first, so it wins even if the sheet also reports completion.
            if (error) {
                rejectWith(call, kMessageErrorSharing, *error);
                return;
            }
            if (completed) {
                // A missing activity type is answered as an empty string, so the key is present in
                // each success.
                call->resolve(Object { { "activityType", activityType.value_or("") } });
                return;
            }
            // Neither an error nor completion: the user closed the sheet.
            rejectWith(call, kMessageCanceled);
        });

    // Walks from the root through the presented controllers and ends with the topmost as
    // presenter. A share sheet anywhere in that chain rejects the call, and the new sheet is
    // dropped unshown.
    std::shared_ptr<platform::ViewController> presenter = root;
    for (auto c = root; c; c = c->presentedViewController()) {
        if (dynamic_cast<platform::ShareSheet*>(c.get())) {
            rejectWith(call, kMessageInProgress);
            return;
        }
        presenter = c;
    }
    if (auto* popover = sheet->popoverPresentationController())
        if (auto bounds = presenter->viewBounds()) {
            // Anchors the popover to an empty rectangle at the view's centre, without an arrow:
            // bounds of 800 by 600 from the origin give the point 400, 300.
            popover->sourceView = presenter;
            popover->sourceRect = platform::Rect { bounds->midX(), bounds->midY(), 0, 0 };
            popover->permittedArrowDirections = platform::kArrowDirectionNone;
        }
    presenter->present(sheet, platform::Animated::Yes, nullptr);
}

std::shared_ptr<Service> makeShareService(ShareService::Dependencies dependencies)
{
    return std::make_shared<ShareService>(std::move(dependencies));
}

} // namespace calvento::share
