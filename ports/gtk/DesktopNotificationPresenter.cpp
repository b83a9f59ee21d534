/*
 * Splits each delivered notification between the in-window banner, the desktop's server and a
 * sound of its own. The server object is asked for the notification's actions first; present then
 * chooses by application state, overlay and options. Responses from the banner are passed to
 * m_desktop, which holds the link to the center, and an answer given on the desktop takes the
 * banner down. Both sides know a notification by its request identifier.
 */
#include "ports/gtk/DesktopNotificationPresenter.h"
#include "ports/glib/Translations.h"

#include <algorithm>
#include <filesystem>

namespace calvento::gtk {

using glib::tr;

namespace fs = std::filesystem;

namespace {

namespace Option = platform::PresentationOption;

} // namespace

std::shared_ptr<DesktopNotificationPresenter> DesktopNotificationPresenter::create(Dependencies deps)
{
    auto presenter = std::shared_ptr<DesktopNotificationPresenter>(new DesktopNotificationPresenter(std::move(deps)));
    // The presenter owns m_desktop, which is handed these callbacks, so a shared_ptr captured in
    // them could keep the presenter alive for good.
    std::weak_ptr<DesktopNotificationPresenter> weak = presenter;
    auto& d = presenter->m_deps;
    glib::NotificationServerPresenter::Dependencies server;
    server.mainQueue = d.mainQueue;
    server.bundle = d.bundle;
    server.desktopId = d.desktopId;
    server.appIcon = d.appIcon;
    server.openLabel = tr("Open");
    server.report = d.report;
    server.bringForward = [weak] {
        if (auto self = weak.lock())
            self->bringForward();
    };
    server.askForText = [weak](const platform::DeliveredNotification& notification,
                            const std::vector<platform::NotificationAction>& actions, const std::string& action) {
        // The desktop cannot take this text: the window's banner asks for it.
        if (auto self = weak.lock())
            self->showBanner(notification, actions, action);
    };
    server.answered = [weak](const std::string& identifier) {
        if (auto self = weak.lock())
            self->m_banner.withdraw(identifier);
    };
    // Set here and not in the constructor, because the callbacks need a weak pointer to a
    // presenter that a shared_ptr already owns. The other methods use m_desktop unchecked, so they
    // rely on create having finished.
    presenter->m_desktop = glib::NotificationServerPresenter::create(std::move(server));
    return presenter;
}

DesktopNotificationPresenter::DesktopNotificationPresenter(Dependencies deps)
    : m_deps(std::move(deps))
    , m_banner([this](const std::string& identifier, std::string action, std::optional<std::string> text) {
        // Only the default action raises the window; every action, that one included, then goes on
        // to m_desktop as the response.
        if (action == platform::kDefaultActionIdentifier)
            bringForward();
        m_desktop->respond(identifier, std::move(action), std::move(text));
    })
    , m_soundPlayer(m_deps.soundPlayer)
{
}

DesktopNotificationPresenter::~DesktopNotificationPresenter() = default;

void DesktopNotificationPresenter::attach(std::weak_ptr<platform::LocalUserNotificationCenter> center)
{
    m_desktop->attach(std::move(center));
}

void DesktopNotificationPresenter::show(const platform::DeliveredNotification& notification, uint32_t options)
{
    showThen(notification, options, {});
}

void DesktopNotificationPresenter::showThen(const platform::DeliveredNotification& notification, uint32_t options,
    std::function<void()> shown)
{
    CALVENTO_CHECK_SEQUENCE(m_mainSequence);
    // The actions may arrive after the caller has returned, so the notification is captured by
    // value. If the presenter is gone by then, shown still runs, so that whoever waits for it is
    // not left waiting.
    m_desktop->actionsFor(notification, [weak = weak_from_this(), notification, options, shown = std::move(shown)](
                                            std::vector<platform::NotificationAction> actions) mutable {
        if (auto self = weak.lock())
            self->present(notification, options, std::move(actions), std::move(shown));
        else if (shown)
            shown();
    });
}

void DesktopNotificationPresenter::present(const platform::DeliveredNotification& notification, uint32_t options,
    std::vector<platform::NotificationAction> actions, std::function<void()> shown)
{
    // Without an application object the state counts as not active, and a window counts only when
    // it has an overlay to put a banner in.
    bool active = m_deps.application && m_deps.application->state() == platform::ApplicationState::Active;
    bool hasWindow = m_deps.overlay && m_deps.overlay();
    if (!active || !hasWindow) {
        // Away from the application the desktop shows everything; without
        // a desktop service the window keeps it for the user's return.
        if (!m_desktop->available() && hasWindow)
            showBanner(notification, actions);
        // Option::All replaces the router's choice here: a notification meant for the banner alone
        // still goes to the server with every option while the application is inactive.
        m_desktop->showOnServer(notification, Option::All, std::move(actions), std::move(shown));
        return;
    }
    if (options & Option::Banner)
        showBanner(notification, actions);
    // With List the server gets the options, Sound among them, and the window plays nothing
    // itself. Banner and List and Sound gives a banner plus a server call; Banner and Sound gives
    // a banner and playSound.
    if (options & Option::List) {
        m_desktop->showOnServer(notification, options, std::move(actions), std::move(shown));
        return;
    }
    if (options & Option::Sound)
        playSound(notification.request.content);
    // Nothing was handed to the server on this path, so there is no reply to wait for and shown
    // runs at once.
    if (shown)
        shown();
}

void DesktopNotificationPresenter::showBanner(const platform::DeliveredNotification& notification,
    std::vector<platform::NotificationAction> actions, std::optional<std::string> openTextInput)
{
    // Looked up anew on each call, since the server's request for text can come when the window is
    // gone; the banner is then dropped.
    auto* overlay = m_deps.overlay ? m_deps.overlay() : nullptr;
    if (!overlay)
        return;
    auto& content = notification.request.content;
    m_banner.show(overlay, { notification.request.identifier, content.title, content.body,
                               glib::NotificationServerPresenter::imagePath(content), std::move(actions),
                               std::move(openTextInput) });
}

void DesktopNotificationPresenter::playSound(const platform::NotificationContent& content)
{
    if (!content.sound)
        return;
    auto file = m_desktop->soundFile(*content.sound);
    if (!file) {
        // A name that is no file of the bundle gets the desktop's own sound,
        // as it does in the desktop's list.
        m_soundPlayer->playDefault({});
        return;
    }
    // The result comes back later, so the sound's name is copied for the report and the presenter
    // is held weakly.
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

void DesktopNotificationPresenter::bringForward()
{
    if (auto* window = m_deps.window ? m_deps.window() : nullptr)
        gtk_window_present(window);
}

void DesktopNotificationPresenter::withdraw(const std::vector<std::string>& identifiers)
{
    CALVENTO_CHECK_SEQUENCE(m_mainSequence);
    // A notification shown with both Banner and List is in two places, so it is withdrawn from
    // both.
    for (auto& identifier : identifiers)
        m_banner.withdraw(identifier);
    m_desktop->withdraw(identifiers);
}

void DesktopNotificationPresenter::withdrawAll()
{
    CALVENTO_CHECK_SEQUENCE(m_mainSequence);
    m_banner.hide();
    m_desktop->withdrawAll();
}

void DesktopNotificationPresenter::badgeChanged(int64_t count)
{
    CALVENTO_CHECK_SEQUENCE(m_mainSequence);
    m_desktop->badgeChanged(count);
}

} // namespace calvento::gtk
