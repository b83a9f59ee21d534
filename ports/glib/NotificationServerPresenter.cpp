/*
 * Turns delivered notifications into requests to the desktop's notification server and brings the
 * user's answers back to the notification center. Showing runs from showThen through actionsFor,
 * which looks up the category's buttons, to showOnServer, which builds the request and records it
 * once the server returns an id. Signals come back by that id, are matched against the recorded
 * entry and end in respond. Two maps carry the state, one from server id to entry and one from
 * request identifier to server id. The answered flag of an entry keeps one notification from
 * producing two responses. Most entry points check that they run on the main sequence.
 */
#include "ports/glib/NotificationServerPresenter.h"

#include "platform/ResolveBeneath.h"
#include "ports/glib/GObjectPtr.h"

#include <glib.h>

#include <algorithm>
#include <filesystem>

namespace calvento::glib {

namespace fs = std::filesystem;

namespace {

namespace Option = platform::PresentationOption;

// Goes by the extension alone, in lower case, so "photo.JPG" counts as an image; the file itself
// is not opened.
bool isImage(const fs::path& path)
{
    auto extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    static constexpr const char* kImages[] = { ".png", ".jpg", ".jpeg", ".gif", ".webp", ".bmp", ".svg", ".heic", ".heif" };
    return std::any_of(std::begin(kImages), std::end(kImages), [&](const char* e) { return extension == e; });
}

std::optional<std::string> pathOfFileUrl(const std::string& url)
{
    GCharPtr path(g_filename_from_uri(url.c_str(), nullptr, nullptr));
    if (!path)
        return std::nullopt;
    return std::string(path.get());
}

// The urgency levels of the desktop notification protocol: 0 is low, 1 normal, 2 critical. Every
// level not named here is shown as normal.
uint8_t urgencyOf(platform::InterruptionLevel level)
{
    switch (level) {
    case platform::InterruptionLevel::Passive: return 0;
    case platform::InterruptionLevel::Critical: return 2;
    default: return 1;
    }
}

std::string escapeMarkup(const std::string& text)
{
    GCharPtr escaped(g_markup_escape_text(text.c_str(), -1));
    return escaped.get();
}

} // namespace

// Built in two steps because the signal handlers need a weak pointer to the presenter, which
// exists only once a shared_ptr owns it. The handlers hold it weakly since the presenter owns the
// server object they are given to; strong pointers there would form a cycle.
std::shared_ptr<NotificationServerPresenter> NotificationServerPresenter::create(Dependencies deps)
{
    auto presenter = std::shared_ptr<NotificationServerPresenter>(new NotificationServerPresenter(std::move(deps)));
    std::weak_ptr<NotificationServerPresenter> weak = presenter;
    DbusNotifications::Signals signals;
    signals.actionInvoked = [weak](uint32_t id, const std::string& key) {
        if (auto self = weak.lock())
            self->actionInvoked(id, key);
    };
    signals.closed = [weak](uint32_t id, ClosedReason reason) {
        if (auto self = weak.lock())
            self->closed(id, reason);
    };
    signals.replied = [weak](uint32_t id, const std::string& text) {
        if (auto self = weak.lock())
            self->replied(id, text);
    };
    presenter->m_server = DbusNotifications::create(std::move(signals), presenter->m_deps.report);
    return presenter;
}

NotificationServerPresenter::~NotificationServerPresenter() = default;

void NotificationServerPresenter::attach(std::weak_ptr<platform::LocalUserNotificationCenter> center) { m_center = std::move(center); }

void NotificationServerPresenter::show(const platform::DeliveredNotification& notification, uint32_t options)
{
    showThen(notification, options, {});
}

// The caller's options are ignored: Option::All is passed on, so content with a sound asks for it
// whatever the caller chose. The notification is copied into the callback because the button
// lookup may finish after the caller's reference is gone. If the presenter has gone by then, shown
// still runs, so the caller is not left waiting.
void NotificationServerPresenter::showThen(const platform::DeliveredNotification& notification, uint32_t,
    std::function<void()> shown)
{
    actionsFor(notification, [weak = weak_from_this(), notification, shown = std::move(shown)](
                                 std::vector<platform::NotificationAction> actions) mutable {
        if (auto self = weak.lock())
            self->showOnServer(notification, Option::All, std::move(actions), std::move(shown));
        else if (shown)
            shown();
    });
}

// Without a center or a category, then runs at once, inside this call. Otherwise it runs later as
// a task of the main queue, wherever the center gives its answer, so callers must cope with both.
// A category that is not registered yields an empty list.
void NotificationServerPresenter::actionsFor(const platform::DeliveredNotification& notification,
    std::function<void(std::vector<platform::NotificationAction>)> then)
{
    CALVENTO_CHECK_SEQUENCE(m_mainSequence);
    auto center = m_center.lock();
    auto& category = notification.request.content.categoryIdentifier;
    if (!center || category.empty()) {
        then({});
        return;
    }
    // The buttons come from the category registered for the notification.
    center->getNotificationCategories([main = m_deps.mainQueue, category, then = std::move(then)](
                                          std::vector<platform::NotificationCategory> categories) mutable {
        std::vector<platform::NotificationAction> actions;
        for (auto& c : categories)
            if (c.identifier == category)
                actions = c.actions;
        main->post([actions = std::move(actions), then = std::move(then)]() mutable { then(std::move(actions)); });
    });
}

void NotificationServerPresenter::showOnServer(const platform::DeliveredNotification& notification, uint32_t options,
    std::vector<platform::NotificationAction> actions, std::function<void()> shown)
{
    CALVENTO_CHECK_SEQUENCE(m_mainSequence);
    auto& content = notification.request.content;
    auto& identifier = notification.request.identifier;
    DbusNotifications::Request request;
    request.appName = m_deps.bundle ? m_deps.bundle->displayName() : "Calvento";
    // A request identifier already on the desktop replaces its earlier notification instead of
    // adding a second one.
    if (auto previous = m_serverIds.find(identifier); previous != m_serverIds.end())
        request.replacesId = previous->second;
    request.summary = content.title;
    // A server with body-markup parses the body, so characters such as < and & must be escaped to
    // appear as written. Other servers would show the escapes themselves.
    request.body = m_server->hasCapability("body-markup") ? escapeMarkup(content.body) : content.body;
    request.urgency = urgencyOf(content.interruptionLevel);
    request.appIcon = m_deps.appIcon;
    if (!m_deps.desktopId.empty())
        request.textHints.emplace_back("desktop-entry", m_deps.desktopId);
    if (auto image = imagePath(content))
        request.textHints.emplace_back("image-path", *image);
    // A sound whose file cannot be found in the bundle falls back to the named message sound.
    // Without a sound, or without the Sound option, the server is told to stay silent, as it might
    // otherwise play its own.
    if ((options & Option::Sound) && content.sound) {
        if (auto file = soundFile(*content.sound))
            request.textHints.emplace_back("sound-file", *file);
        else
            request.textHints.emplace_back("sound-name", kMessageSoundEvent);
    } else {
        request.boolHints.emplace_back("suppress-sound", true);
    }

    // Keeps the full list of actions, whatever the server can display, since actionInvoked looks
    // the pressed key up in it and askForText receives it.
    Shown entry { identifier, actions, std::nullopt, notification };
    if (m_server->hasCapability("actions")) {
        request.actions.emplace_back(kDefaultKey, m_deps.openLabel);
        bool inlineReply = m_server->hasCapability("inline-reply");
        for (auto& action : actions) {
            auto title = action.title.empty() ? action.identifier : action.title;
            // Only the first text input action goes inline. With text inputs "reply" and "note",
            // "reply" is sent under the inline key and remembered in the entry, because the server
            // returns only the text; "note" becomes an ordinary button whose key is its own
            // identifier.
            if (action.kind == platform::ActionKind::TextInput && inlineReply && !entry.inlineReplyAction) {
                // The server takes one reply inline; the other text input
                // actions ask for their text elsewhere.
                entry.inlineReplyAction = action.identifier;
                request.actions.emplace_back(kInlineReplyKey, title);
                if (action.textInputButtonTitle) {
                    request.textHints.emplace_back("x-kde-reply-submit-button-text", *action.textInputButtonTitle);
                    request.textHints.emplace_back("x-kde-reply-placeholder-text", action.textInputPlaceholder);
                }
                continue;
            }
            request.actions.emplace_back(action.identifier, title);
        }
    }
    // Confirmed once the server has answered: an agent killed before then
    // leaves the occurrence to be shown by whoever owns the store next.
    m_server->notify(std::move(request), [weak = weak_from_this(), entry = std::move(entry), shown = std::move(shown)](
                                             std::optional<uint32_t> id) mutable {
        // Runs before the checks below, so the caller hears back even when the server refused or
        // the presenter is gone.
        if (shown)
            shown();
        auto self = weak.lock();
        if (!self || !id)
            return;
        // Drops the entry of the notification being replaced. If "a" had id 5 and now gets 8,
        // entry 5 goes, and a late closed signal for 5 finds nothing and is ignored. If the server
        // keeps 5, the entry is stored afresh and can be answered again.
        if (auto previous = self->m_serverIds.find(entry.identifier); previous != self->m_serverIds.end())
            self->m_shown.erase(previous->second);
        self->m_serverIds[entry.identifier] = *id;
        self->m_shown[*id] = std::move(entry);
    });
}

// Gives nothing without a bundle, for an unnamed sound, or when the name leads to no regular file;
// showOnServer then uses the named sound.
std::optional<std::string> NotificationServerPresenter::soundFile(const platform::NotificationSound& sound) const
{
    if (!m_deps.bundle || sound.name.empty())
        return std::nullopt;
    // Only files of the bundle are played: a name cannot reach outside it,
    // by ".." or through a link.
    auto root = m_deps.bundle->resourcePath();
    auto file = platform::ResolveBeneath::inside(root, (root / sound.name).string());
    std::error_code ec;
    if (!file || !fs::is_regular_file(*file, ec))
        return std::nullopt;
    return file;
}

// Takes the first attachment that is not hidden, has a file URL and has an image extension; later
// ones are not looked at.
std::optional<std::string> NotificationServerPresenter::imagePath(const platform::NotificationContent& content)
{
    for (auto& attachment : content.attachments) {
        bool hidden = std::any_of(attachment.options.begin(), attachment.options.end(), [](auto& option) {
            return option.first == "UNNotificationAttachmentOptionsThumbnailHiddenKey"
                && (option.second == "1" || option.second == "true" || option.second == "YES");
        });
        auto path = pathOfFileUrl(attachment.fileUrl);
        if (!hidden && path && isImage(*path))
            return path;
    }
    return std::nullopt;
}

// The entry is marked answered before the server is asked to close it, so the closed signal that
// follows does not count as a dismissal. When closed itself calls this, the server id is already
// forgotten and no second close is sent. A center that is gone simply gets no response.
void NotificationServerPresenter::respond(const std::string& identifier, std::string actionIdentifier, std::optional<std::string> text)
{
    // Answered in one place, gone from the other.
    if (m_deps.answered)
        m_deps.answered(identifier);
    if (auto it = m_serverIds.find(identifier); it != m_serverIds.end()) {
        if (auto shown = m_shown.find(it->second); shown != m_shown.end())
            shown->second.answered = true;
        m_server->close(it->second);
    }
    if (auto center = m_center.lock())
        center->receiveResponse(identifier, std::move(actionIdentifier), std::move(text));
}

void NotificationServerPresenter::bringForward()
{
    if (m_deps.bringForward)
        m_deps.bringForward();
}

// Ignores ids with no entry, entries already answered and keys that match no action. An inline
// reply's text arrives through replied instead.
void NotificationServerPresenter::actionInvoked(uint32_t id, const std::string& key)
{
    CALVENTO_CHECK_SEQUENCE(m_mainSequence);
    auto it = m_shown.find(id);
    if (it == m_shown.end() || it->second.answered)
        return;
    auto& shown = it->second;
    if (key == kDefaultKey) {
        shown.answered = true;
        bringForward();
        respond(shown.identifier, std::string(platform::kDefaultActionIdentifier));
        return;
    }
    auto action = std::find_if(shown.actions.begin(), shown.actions.end(), [&](auto& a) { return a.identifier == key; });
    if (action == shown.actions.end())
        return;
    shown.answered = true;
    if (action->kind == platform::ActionKind::TextInput && m_deps.askForText) {
        // The desktop cannot take this text: it is asked for elsewhere.
        bringForward();
        // The center hears nothing yet: whoever collects the text passes it to respond later. The
        // entry is already marked answered, so closing the notification meanwhile does not report
        // a dismissal.
        m_deps.askForText(shown.notification, shown.actions, action->identifier);
        return;
    }
    if (action->options & platform::ActionOption::Foreground)
        bringForward();
    respond(shown.identifier, action->identifier);
}

// Accepts text only when an action was sent inline for this notification, and answers in that
// action's name.
void NotificationServerPresenter::replied(uint32_t id, const std::string& text)
{
    CALVENTO_CHECK_SEQUENCE(m_mainSequence);
    auto it = m_shown.find(id);
    if (it == m_shown.end() || it->second.answered || !it->second.inlineReplyAction)
        return;
    it->second.answered = true;
    respond(it->second.identifier, *it->second.inlineReplyAction, text);
}

void NotificationServerPresenter::closed(uint32_t id, ClosedReason reason)
{
    CALVENTO_CHECK_SEQUENCE(m_mainSequence);
    auto it = m_shown.find(id);
    if (it == m_shown.end())
        return;
    // Moved out before erasing, since the entry is still needed for the response below.
    auto shown = std::move(it->second);
    m_shown.erase(it);
    // The identifier may by now belong to a newer notification; its id must stay so that withdraw
    // can still find it.
    if (auto ids = m_serverIds.find(shown.identifier); ids != m_serverIds.end() && ids->second == id)
        m_serverIds.erase(ids);
    // Only the user's own dismissal is a response; the center reports it
    // for categories with the custom dismiss option only.
    if (reason == ClosedReason::DismissedByUser && !shown.answered)
        respond(shown.identifier, std::string(platform::kDismissActionIdentifier));
}

// Identifiers not on the desktop are skipped. The entries stay in both maps until the closed
// signal removes them.
void NotificationServerPresenter::withdraw(const std::vector<std::string>& identifiers)
{
    CALVENTO_CHECK_SEQUENCE(m_mainSequence);
    for (auto& identifier : identifiers) {
        auto it = m_serverIds.find(identifier);
        if (it == m_serverIds.end())
            continue;
        if (auto shown = m_shown.find(it->second); shown != m_shown.end())
            shown->second.answered = true; // closing it ourselves is no dismissal
        m_server->close(it->second);
    }
}

void NotificationServerPresenter::withdrawAll()
{
    CALVENTO_CHECK_SEQUENCE(m_mainSequence);
    for (auto& [id, shown] : m_shown) {
        shown.answered = true;
        m_server->close(id);
    }
}

// The badge goes out over the same bus connection as the notifications.
void NotificationServerPresenter::badgeChanged(int64_t count)
{
    CALVENTO_CHECK_SEQUENCE(m_mainSequence);
    m_badge.update(m_server->connection(), count);
}

} // namespace calvento::glib
