#include "ports/gtk/DesktopNotificationPresenter.h"
#include "platform/ResolveBeneath.h"
#include "ports/gtk/GStreamerSoundPlayer.h"
#include "ports/gtk/Translations.h"

#include <algorithm>
#include <filesystem>

namespace calvento::gtk {

namespace fs = std::filesystem;

namespace {

namespace Option = platform::PresentationOption;

bool isImage(const fs::path& path)
{
    auto extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    static constexpr const char* kImages[] = { ".png", ".jpg", ".jpeg", ".gif", ".webp", ".bmp", ".svg", ".heic", ".heif" };
    return std::any_of(std::begin(kImages), std::end(kImages), [&](const char* e) { return extension == e; });
}

std::optional<std::string> pathOfFileUrl(const std::string& url)
{
    char* path = g_filename_from_uri(url.c_str(), nullptr, nullptr);
    if (!path)
        return std::nullopt;
    std::string out = path;
    g_free(path);
    return out;
}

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
    char* escaped = g_markup_escape_text(text.c_str(), -1);
    std::string out = escaped;
    g_free(escaped);
    return out;
}

} // namespace

std::shared_ptr<DesktopNotificationPresenter> DesktopNotificationPresenter::create(Dependencies deps)
{
    auto presenter = std::shared_ptr<DesktopNotificationPresenter>(new DesktopNotificationPresenter(std::move(deps)));
    std::weak_ptr<DesktopNotificationPresenter> weak = presenter;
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
    presenter->m_desktop = DbusNotifications::create(std::move(signals), presenter->m_deps.report);
    return presenter;
}

DesktopNotificationPresenter::DesktopNotificationPresenter(Dependencies deps)
    : m_deps(std::move(deps))
    , m_badge(m_deps.desktopId)
    , m_banner([this](const std::string& identifier, std::string action, std::optional<std::string> text) {
        if (action == platform::kDefaultActionIdentifier)
            bringForward();
        respond(identifier, std::move(action), std::move(text));
    })
    , m_soundPlayer(m_deps.soundPlayer)
{
}

DesktopNotificationPresenter::~DesktopNotificationPresenter() = default;

void DesktopNotificationPresenter::attach(std::weak_ptr<platform::LocalUserNotificationCenter> center) { m_center = std::move(center); }

void DesktopNotificationPresenter::show(const platform::DeliveredNotification& notification, uint32_t options)
{
    showThen(notification, options, {});
}

void DesktopNotificationPresenter::showThen(const platform::DeliveredNotification& notification, uint32_t options,
    std::function<void()> shown)
{
    CALVENTO_CHECK_SEQUENCE(m_mainSequence);
    auto center = m_center.lock();
    auto& category = notification.request.content.categoryIdentifier;
    if (!center || category.empty()) {
        present(notification, options, {}, std::move(shown));
        return;
    }
    // The buttons come from the category registered for the notification.
    center->getNotificationCategories([weak = weak_from_this(), main = m_deps.mainQueue, notification, options, category,
                                          shown = std::move(shown)](std::vector<platform::NotificationCategory> categories) mutable {
        std::vector<platform::NotificationAction> actions;
        for (auto& c : categories)
            if (c.identifier == category)
                actions = c.actions;
        main->post([weak, notification, options, actions = std::move(actions), shown = std::move(shown)]() mutable {
            if (auto self = weak.lock())
                self->present(notification, options, std::move(actions), std::move(shown));
            else if (shown)
                shown();
        });
    });
}

void DesktopNotificationPresenter::present(const platform::DeliveredNotification& notification, uint32_t options,
    std::vector<platform::NotificationAction> actions, std::function<void()> shown)
{
    bool active = m_deps.application && m_deps.application->state() == platform::ApplicationState::Active;
    bool hasWindow = m_deps.overlay && m_deps.overlay();
    if (!active || !hasWindow) {
        // Away from the application the desktop shows everything; without
        // a desktop service the window keeps it for the user's return.
        if (!m_desktop->available() && hasWindow)
            showBanner(notification, actions);
        showOnDesktop(notification, Option::All, std::move(actions), std::move(shown));
        return;
    }
    if (options & Option::Banner)
        showBanner(notification, actions);
    if (options & Option::List) {
        showOnDesktop(notification, options, std::move(actions), std::move(shown));
        return;
    }
    if (options & Option::Sound)
        playSound(notification.request.content);
    if (shown)
        shown();
}

void DesktopNotificationPresenter::showBanner(const platform::DeliveredNotification& notification,
    std::vector<platform::NotificationAction> actions, std::optional<std::string> openTextInput)
{
    auto* overlay = m_deps.overlay ? m_deps.overlay() : nullptr;
    if (!overlay)
        return;
    auto& content = notification.request.content;
    m_banner.show(overlay, { notification.request.identifier, content.title, content.body, imagePath(content), std::move(actions),
                               std::move(openTextInput) });
}

void DesktopNotificationPresenter::showOnDesktop(const platform::DeliveredNotification& notification, uint32_t options,
    std::vector<platform::NotificationAction> actions, std::function<void()> shown)
{
    auto& content = notification.request.content;
    auto& identifier = notification.request.identifier;
    DbusNotifications::Request request;
    request.appName = m_deps.bundle ? m_deps.bundle->displayName() : "Calvento";
    if (auto previous = m_serverIds.find(identifier); previous != m_serverIds.end())
        request.replacesId = previous->second;
    request.summary = content.title;
    request.body = m_desktop->hasCapability("body-markup") ? escapeMarkup(content.body) : content.body;
    request.urgency = urgencyOf(content.interruptionLevel);
    request.appIcon = m_deps.appIcon;
    if (!m_deps.desktopId.empty())
        request.textHints.emplace_back("desktop-entry", m_deps.desktopId);
    if (auto image = imagePath(content))
        request.textHints.emplace_back("image-path", *image);
    if ((options & Option::Sound) && content.sound) {
        if (auto file = soundFile(*content.sound))
            request.textHints.emplace_back("sound-file", *file);
        else
            request.textHints.emplace_back("sound-name", kMessageSoundEvent);
    } else {
        request.boolHints.emplace_back("suppress-sound", true);
    }

    Shown entry { identifier, actions, std::nullopt, notification };
    if (m_desktop->hasCapability("actions")) {
        request.actions.emplace_back(kDefaultKey, tr("Open"));
        bool inlineReply = m_desktop->hasCapability("inline-reply");
        for (auto& action : actions) {
            auto title = action.title.empty() ? action.identifier : action.title;
            if (action.kind == platform::ActionKind::TextInput && inlineReply && !entry.inlineReplyAction) {
                // The server takes one reply inline; the other text input
                // actions open the banner's field in the window.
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
    m_desktop->notify(std::move(request), [weak = weak_from_this(), entry = std::move(entry), shown = std::move(shown)](
                                              std::optional<uint32_t> id) mutable {
        if (shown)
            shown();
        auto self = weak.lock();
        if (!self || !id)
            return;
        if (auto previous = self->m_serverIds.find(entry.identifier); previous != self->m_serverIds.end())
            self->m_shown.erase(previous->second);
        self->m_serverIds[entry.identifier] = *id;
        self->m_shown[*id] = std::move(entry);
    });
}

void DesktopNotificationPresenter::playSound(const platform::NotificationContent& content)
{
    if (!content.sound)
        return;
    auto file = soundFile(*content.sound);
    if (!file) {
        // A name that is no file of the bundle gets the desktop's own sound,
        // as it does in the desktop's list.
        m_soundPlayer->playDefault({});
        return;
    }
    m_soundPlayer->playFile(*file, [weak = weak_from_this(), name = content.sound->name](Result<void> played) {
        auto self = weak.lock();
        if (played || !self)
            return;
        // A file the desktop cannot decode still sounds.
        if (self->m_deps.report)
            self->m_deps.report("cannot play the notification sound " + name + ": " + played.error().description);
        self->m_soundPlayer->playDefault({});
    });
}

std::optional<std::string> DesktopNotificationPresenter::soundFile(const platform::NotificationSound& sound) const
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

std::optional<std::string> DesktopNotificationPresenter::imagePath(const platform::NotificationContent& content)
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

void DesktopNotificationPresenter::respond(const std::string& identifier, std::string actionIdentifier, std::optional<std::string> text)
{
    // Answered in one place, gone from the other.
    m_banner.withdraw(identifier);
    if (auto it = m_serverIds.find(identifier); it != m_serverIds.end()) {
        if (auto shown = m_shown.find(it->second); shown != m_shown.end())
            shown->second.answered = true;
        m_desktop->close(it->second);
    }
    if (auto center = m_center.lock())
        center->receiveResponse(identifier, std::move(actionIdentifier), std::move(text));
}

void DesktopNotificationPresenter::bringForward()
{
    if (auto* window = m_deps.window ? m_deps.window() : nullptr)
        gtk_window_present(window);
}

void DesktopNotificationPresenter::actionInvoked(uint32_t id, const std::string& key)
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
    if (action->kind == platform::ActionKind::TextInput) {
        // The desktop cannot take this text: the window's banner asks for it.
        bringForward();
        showBanner(shown.notification, shown.actions, action->identifier);
        return;
    }
    if (action->options & platform::ActionOption::Foreground)
        bringForward();
    respond(shown.identifier, action->identifier);
}

void DesktopNotificationPresenter::replied(uint32_t id, const std::string& text)
{
    CALVENTO_CHECK_SEQUENCE(m_mainSequence);
    auto it = m_shown.find(id);
    if (it == m_shown.end() || it->second.answered || !it->second.inlineReplyAction)
        return;
    it->second.answered = true;
    respond(it->second.identifier, *it->second.inlineReplyAction, text);
}

void DesktopNotificationPresenter::closed(uint32_t id, ClosedReason reason)
{
    CALVENTO_CHECK_SEQUENCE(m_mainSequence);
    auto it = m_shown.find(id);
    if (it == m_shown.end())
        return;
    auto shown = std::move(it->second);
    m_shown.erase(it);
    if (auto ids = m_serverIds.find(shown.identifier); ids != m_serverIds.end() && ids->second == id)
        m_serverIds.erase(ids);
    // Only the user's own dismissal is a response; the center reports it
    // for categories with the custom dismiss option only.
    if (reason == ClosedReason::DismissedByUser && !shown.answered)
        respond(shown.identifier, std::string(platform::kDismissActionIdentifier));
}

void DesktopNotificationPresenter::withdraw(const std::vector<std::string>& identifiers)
{
    CALVENTO_CHECK_SEQUENCE(m_mainSequence);
    for (auto& identifier : identifiers) {
        m_banner.withdraw(identifier);
        auto it = m_serverIds.find(identifier);
        if (it == m_serverIds.end())
            continue;
        if (auto shown = m_shown.find(it->second); shown != m_shown.end())
            shown->second.answered = true; // closing it ourselves is no dismissal
        m_desktop->close(it->second);
    }
}

void DesktopNotificationPresenter::withdrawAll()
{
    CALVENTO_CHECK_SEQUENCE(m_mainSequence);
    m_banner.hide();
    for (auto& [id, shown] : m_shown) {
        shown.answered = true;
        m_desktop->close(id);
    }
}

void DesktopNotificationPresenter::badgeChanged(int64_t count)
{
    CALVENTO_CHECK_SEQUENCE(m_mainSequence);
    m_badge.update(m_desktop->connection(), count);
}

} // namespace calvento::gtk
