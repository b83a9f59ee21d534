#include "services/app/AppService.h"

#include "bridge/OpenUrlRecord.h"
#include "bridge/WireError.h"
#include "services/app/UrlOpenEvent.h"

namespace calvento {

namespace app {

namespace {

constexpr std::string_view kIdentifier = "App";

constexpr std::string_view kAppStateChange = "appStateChange";
constexpr std::string_view kPause = "pause";
constexpr std::string_view kResume = "resume";
constexpr std::string_view kAppUrlOpen = "appUrlOpen";

constexpr std::string_view kIsActive = "isActive";
constexpr WireError kNoInfo { {}, "Unable to get App Info" };

// Result key of "getInfo" and the information entry it comes from.
struct InfoKey {
    std::string_view key;
    std::string_view entry;
};
constexpr InfoKey kInfoKeys[] = {
    { "name", "CFBundleDisplayName" },
    { "id", "CFBundleIdentifier" },
    { "build", "CFBundleVersion" },
    { "version", "CFBundleShortVersionString" },
};

// What each application notification tells the web layer.
struct StateEvent {
    std::string_view notification;
    std::string_view event;
    std::optional<bool> isActive; // absent: the event has no data
};
constexpr StateEvent kStateEvents[] = {
    { platform::kApplicationDidBecomeActive, kAppStateChange, true },
    { platform::kApplicationWillResignActive, kAppStateChange, false },
    { platform::kApplicationDidEnterBackground, kPause, std::nullopt },
    { platform::kApplicationWillEnterForeground, kResume, std::nullopt },
};

} // namespace

AppService::AppService(Dependencies dependencies)
    : Service(std::string(kIdentifier))
    , m_dependencies(std::move(dependencies))
{
    // Every method reads what is already in memory, or schedules its read
    // on the main queue: a thread of its own would only add two trips.
    serveOnMainThread();
    addMethod("exitApp", ReturnKind::Promise, &AppService::exitApp);
    addMethod("getInfo", ReturnKind::Promise, &AppService::getInfo);
    addMethod("getAppLanguage", ReturnKind::Promise, &AppService::getAppLanguage);
    addMethod("getLaunchUrl", ReturnKind::Promise, &AppService::getLaunchUrl);
    addMethod("getState", ReturnKind::Promise, &AppService::getState);
    addMethod("minimizeApp", ReturnKind::Promise, &AppService::minimizeApp);
    addMethod("toggleBackButtonHandler", ReturnKind::Promise, &AppService::toggleBackButtonHandler);
}

AppService::~AppService()
{
    for (auto token : m_selfObservers)
        m_dependencies.events.removeObserver(token);
    for (auto token : m_stateHandlers)
        m_dependencies.events.removeObserver(token);
}

void AppService::load()
{
    // The URL observers run on the posting thread; they, like the state
    // handlers, hold the service weakly so a post racing the service's end
    // finds nothing rather than a dangling service.
    std::weak_ptr<AppService> weak = std::static_pointer_cast<AppService>(shared_from_this());
    for (auto name : { kBridgeOpenUrlNotification, kBridgeOpenUniversalLinkNotification }) {
        m_selfObservers.push_back(m_dependencies.events.addObserver(std::string(name), nullptr, nullptr,
            [weak](const platform::BusEvent& notification) {
                if (auto self = weak.lock())
                    self->handleUrlOpen(notification);
            }));
    }
    for (auto& state : kStateEvents) {
        m_stateHandlers.push_back(m_dependencies.events.addObserver(std::string(state.notification), nullptr,
            m_dependencies.mainQueue,
            [weak, state](const platform::BusEvent&) {
                auto self = weak.lock();
                if (!self)
                    return;
                std::optional<Object> data;
                if (state.isActive)
                    data = Object { { std::string(kIsActive), *state.isActive } };
                self->notifyListeners(state.event, std::move(data), Retain::No);
            }));
    }
}

void AppService::handleUrlOpen(const platform::BusEvent& notification)
{
    if (auto data = makeUrlOpenObject(notification.object))
        notifyListeners(kAppUrlOpen, std::move(*data), Retain::UntilConsumed);
}

void AppService::exitApp(const CallPtr& call) { call->rejectNotImplemented(); }

void AppService::getInfo(const CallPtr& call)
{
    if (!m_dependencies.bundle->infoDictionary()) {
        rejectWith(call, kNoInfo);
        return;
    }
    auto& info = *m_dependencies.bundle->infoDictionary();
    Object result;
    for (auto& [key, entry] : kInfoKeys)
        result.set(std::string(key), info.getString(entry, ""));
    call->resolve(std::move(result));
}

void AppService::getAppLanguage(const CallPtr& call)
{
    Value language;
    if (auto& localizations = m_dependencies.bundle->preferredLocalizations(); !localizations.empty())
        language = localizations.front();
    call->resolve(Object { { "value", std::move(language) } });
}

void AppService::getLaunchUrl(const CallPtr& call)
{
    auto url = m_dependencies.openUrls.lastUrl();
    if (!url) {
        call->resolve();
        return;
    }
    call->resolve(Object { { "url", std::move(*url) } });
}

void AppService::getState(const CallPtr& call)
{
    // The application's state belongs to the main thread; the read is always
    // a fresh main-queue task, even for a call that arrived there.
    std::weak_ptr<AppService> weak = std::static_pointer_cast<AppService>(shared_from_this());
    m_dependencies.mainQueue->post([weak, call] {
        auto self = weak.lock();
        if (!self)
            return;
        bool active = self->m_dependencies.application.state() == platform::ApplicationState::Active;
        call->resolve(Object { { std::string(kIsActive), active } });
    });
}

void AppService::minimizeApp(const CallPtr& call) { call->rejectNotImplemented(); }

void AppService::toggleBackButtonHandler(const CallPtr& call) { call->rejectNotImplemented(); }

} // namespace app

std::shared_ptr<Service> makeAppService(app::AppService::Dependencies dependencies)
{
    return std::make_shared<app::AppService>(std::move(dependencies));
}

} // namespace calvento
