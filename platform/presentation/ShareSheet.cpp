/*
 * Works out what can be done with a set of shared items and reports how the sheet ended. The free
 * functions are pure: they derive the activity list, clipboard text, mail URL, first web link and
 * file URLs from the items alone. The sheet computes its activities once, at construction, and has
 * two ways to finish, end() and wasDismissedByUser(). Both check and set m_ended, so whichever
 * comes first decides the result and the completion handler runs at most once.
 */
#include "platform/presentation/ShareSheet.h"

#include <cctype>

namespace calvento::platform {

namespace {

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

// Percent-encodes everything but the unreserved characters, as a mailto:
// header value needs.
std::string percentEncode(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps bytes above 127 from turning negative, which isalnum() does not
    // accept and which would index outside hex. A space (0x20) becomes "%20".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

} // namespace

bool ShareItem::isFileUrl() const { return kind == Kind::Url && startsWithIgnoringCase(value, "file:"); }

std::vector<ShareActivity> shareActivitiesFor(const std::vector<ShareItem>& items)
{
    bool hasText = false, hasFile = false, hasUrl = false;
    for (auto& item : items) {
        hasText |= item.kind == ShareItem::Kind::Text;
        hasFile |= item.isFileUrl();
        // A file URL counts as a file and not as a URL, so a lone file offers copy, save and open
        // with, but no mail. A "tel:" URL offers copy and mail, but no browser.
        hasUrl |= item.kind == ShareItem::Kind::Url && !item.isFileUrl();
    }
    bool hasLink = firstLinkIn(items).has_value();
    std::vector<ShareActivity> out;
    if (items.empty())
        return out;
    out.push_back({ std::string(activity::kCopyToPasteboard), "Copy" });
    if (hasText || hasUrl)
        out.push_back({ std::string(activity::kMail), "Mail" });
    if (hasLink)
        out.push_back({ std::string(activity::kOpenInBrowser), "Open in Browser" });
    if (hasFile) {
        out.push_back({ std::string(activity::kSaveToFolder), "Save to Folder…" });
        out.push_back({ std::string(activity::kOpenWithApplication), "Open With…" });
    }
    return out;
}

std::string clipboardTextFor(const std::vector<ShareItem>& items)
{
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        // The test is on the index and not on the output, so an empty first item still gets its
        // own line.
        if (i)
            out += '\n';
        out += items[i].value;
    }
    return out;
}

std::string mailtoUrlFor(const std::optional<std::string>& subject, const std::vector<ShareItem>& items)
{
    std::string body;
    for (auto& item : items) {
        if (item.isFileUrl())
            continue;
        if (!body.empty())
            body += "\r\n";
        body += item.value;
    }
    std::string url = "mailto:";
    char separator = '?';
    if (subject) {
        // The std::string is needed: a char plus a string literal would be pointer arithmetic.
        // With subject "Hi you" and body "a" the result is "mailto:?subject=Hi%20you&body=a";
        // without a subject, the body takes the '?'.
        url += separator + std::string("subject=") + percentEncode(*subject);
        separator = '&';
    }
    if (!body.empty())
        url += separator + std::string("body=") + percentEncode(body);
    return url;
}

std::optional<std::string> firstLinkIn(const std::vector<ShareItem>& items)
{
    // Only web links: any other scheme would start whatever handler the
    // desktop has for it, on the web layer's say-so.
    for (auto& item : items)
        if (item.kind == ShareItem::Kind::Url
            && (startsWithIgnoringCase(item.value, "http:") || startsWithIgnoringCase(item.value, "https:")))
            return item.value;
    return std::nullopt;
}

std::vector<std::string> fileUrlsIn(const std::vector<ShareItem>& items)
{
    std::vector<std::string> out;
    for (auto& item : items)
        if (item.isFileUrl())
            out.push_back(item.value);
    return out;
}

// The activities are built from m_items, not from the moved-from parameter, so m_items must stay
// declared before m_activities.
ShareSheet::ShareSheet(std::vector<ShareItem> items)
    : m_items(std::move(items))
    , m_activities(shareActivitiesFor(m_items))
{
}

void ShareSheet::end(std::optional<std::string> activityType, bool completed, std::optional<Error> error)
{
    if (m_ended)
        return;
    m_ended = true;
    // The callback holds this reference so that the sheet outlives its own dismissal. The sheet
    // must therefore be owned by a shared_ptr.
    auto self = std::static_pointer_cast<ShareSheet>(shared_from_this());
    dismiss(Animated::Yes, [self, activityType = std::move(activityType), completed, error = std::move(error)] {
        if (auto handler = std::move(self->m_completion))
            handler(activityType, completed, error);
    });
}

} // namespace calvento::platform

namespace calvento::platform {

// Unlike end(), this does not call dismiss(), and the handler runs before it returns.
void ShareSheet::wasDismissedByUser()
{
    if (m_ended)
        return;
    m_ended = true;
    if (auto handler = std::move(m_completion))
        handler(std::nullopt, false, std::nullopt);
}

} // namespace calvento::platform
