#pragma once

// "Share": opens the share sheet over whatever the bridge view controller
// presents, with a text, a link and files, and answers with the activity the
// user completed, or rejects when the user cancelled or the activity failed.
// Only one sheet at a time.
//
// The activity identifiers in `activityType` (platform/presentation/ShareSheet.h):
//   "com.apple.UIKit.activity.CopyToPasteboard"   copy the items as text to the clipboard
//   "com.apple.UIKit.activity.Mail"               write a mail (subject from `title`, texts and links as the body)
//   "org.calvento.activity.OpenInBrowser"         open the link in the default web browser
//   "org.calvento.activity.SaveToFolder"          copy the files into a folder the user picks
//   "org.calvento.activity.OpenWithApplication"   open the files with an application the user picks

#include "base/NonNull.h"
#include "bridge/Service.h"
#include "bridge/WireError.h"
#include "platform/TaskQueue.h"
#include "platform/presentation/PresentationContext.h"

#include <memory>
#include <string_view>

namespace calvento::share {

inline constexpr std::string_view kServiceIdentifier = "Share";

inline constexpr WireError kMessageNothingToShare { {}, "Must provide at least url, text or files" };
inline constexpr WireError kMessageInProgress { {}, "Can't share while sharing is in progress" };
inline constexpr WireError kMessageErrorSharing { {}, "Error sharing item" };
inline constexpr WireError kMessageCanceled { {}, "Share canceled" };

class ShareService final : public Service {
public:
    struct Dependencies {
        NonNull<platform::TaskQueue> mainQueue;
        // The bridge view controller's presentation context.
        NonNull<platform::PresentationContext> presentation;
    };

    explicit ShareService(Dependencies dependencies);

    void canShare(const CallPtr& call);
    void share(const CallPtr& call);

private:
    void present(const CallPtr& call, std::vector<platform::ShareItem> items, std::optional<std::string> title);

    NonNull<platform::TaskQueue> m_mainQueue;
    NonNull<platform::PresentationContext> m_presentation;
};

std::shared_ptr<Service> makeShareService(ShareService::Dependencies dependencies);

} // namespace calvento::share
