#pragma once

// The share sheet: a controller listing the activities that fit its items
// (texts and URLs, file URLs among them). When the sheet ends it dismisses
// itself and then reports the chosen activity, whether it completed, and any
// error. Created, driven and destroyed on the main thread.

#include "platform/presentation/Presentation.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calvento::platform {

struct ShareItem {
    enum class Kind { Text, Url };
    Kind kind { Kind::Text };
    std::string value; // the text, or the URL's absolute string

    bool isFileUrl() const;
    friend bool operator==(const ShareItem&, const ShareItem&) = default;
};

// The activities' identifiers. The copy and mail identifiers are the
// platform's own; the desktop's own activities have identifiers of ours.
namespace activity {
inline constexpr std::string_view kCopyToPasteboard = "com.apple.UIKit.activity.CopyToPasteboard";
inline constexpr std::string_view kMail = "com.apple.UIKit.activity.Mail";
inline constexpr std::string_view kOpenInBrowser = "org.calvento.activity.OpenInBrowser";
inline constexpr std::string_view kSaveToFolder = "org.calvento.activity.SaveToFolder";
inline constexpr std::string_view kOpenWithApplication = "org.calvento.activity.OpenWithApplication";
}

struct ShareActivity {
    std::string type;
    std::string title; // the button's label
};

// In the order the sheet lists them: copy (always), mail (a text or a URL
// to write about; mail by URL cannot attach files), open the first http(s)
// link in the browser, save the files, open the files with an application.
std::vector<ShareActivity> shareActivitiesFor(const std::vector<ShareItem>& items);
// What copy puts on the clipboard: every item, one a line, in order.
std::string clipboardTextFor(const std::vector<ShareItem>& items);
// A mailto: URL with the subject and, as the body, the texts and links.
std::string mailtoUrlFor(const std::optional<std::string>& subject, const std::vector<ShareItem>& items);
// The first http or https URL item, if any.
std::optional<std::string> firstLinkIn(const std::vector<ShareItem>& items);
std::vector<std::string> fileUrlsIn(const std::vector<ShareItem>& items);

class ShareSheet : public ViewController {
public:
    using CompletionHandler = std::function<void(std::optional<std::string> activityType, bool completed,
        std::optional<Error> error)>;

    explicit ShareSheet(std::vector<ShareItem> items);

    const std::vector<ShareItem>& items() const { return m_items; }
    const std::vector<ShareActivity>& activities() const { return m_activities; }
    void setSubject(std::optional<std::string> subject) { m_subject = std::move(subject); }
    const std::optional<std::string>& subject() const { return m_subject; }
    void setCompletionWithItemsHandler(CompletionHandler handler) { m_completion = std::move(handler); }

protected:
    // For the port: the sheet ends. It is dismissed first; the handler runs
    // afterwards, once. Later calls do nothing.
    void end(std::optional<std::string> activityType, bool completed, std::optional<Error> error);
    // A click outside the popover sheet ends it without an activity.
    void wasDismissedByUser() override;

private:
    std::vector<ShareItem> m_items;
    std::vector<ShareActivity> m_activities;
    std::optional<std::string> m_subject;
    CompletionHandler m_completion;
    bool m_ended { false };
};

} // namespace calvento::platform
