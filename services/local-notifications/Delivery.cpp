/*
 * Turns the router's callbacks into listener events and a set of presentation options.
 * registerDeliveryHandler installs the handler on the router. From then on willPresent goes
 * through decide, which reports the arrival and then picks the options, from the stored
 * notification first and the service's configuration second, while didReceive reports the user's
 * action. Records, stored objects and configuration are all reached through the service, so a
 * callback locks it first and holds that lock while it uses them.
 */
#include "bridge/NotificationRouter.h"
#include "services/local-notifications/LocalNotificationsService.h"

#include <algorithm>
#include <iostream>

// The router's handler for local notifications: what to present for a
// notification that arrives while the application is active, and the
// user's responses. It holds the service weakly: once the service is gone it
// sends nothing and presents the default set.

namespace calvento::local_notifications {

namespace {

inline constexpr std::string_view kReceivedEvent = "localNotificationReceived";
inline constexpr std::string_view kActionPerformedEvent = "localNotificationActionPerformed";
inline constexpr std::string_view kTapActionId = "tap";
inline constexpr std::string_view kDismissActionId = "dismiss";
inline constexpr std::string_view kPresentationOptionsKey = "presentationOptions";
inline constexpr std::string_view kUnrecognizedOption = "Unrecognized presentation option: ";

// Names are compared exactly, case included, so "Badge" would count as unrecognized.
constexpr std::pair<std::string_view, uint32_t> kPresentationOptions[] = {
    { "badge", platform::PresentationOption::Badge },
    { "sound", platform::PresentationOption::Sound },
    { "list", platform::PresentationOption::List },
    { "banner", platform::PresentationOption::Banner },
};

// The configured options; none when the key is absent or not an array of strings.
std::optional<uint32_t> configuredPresentation(const Value* configured)
{
    auto* strings = configured ? configured->asArray() : nullptr;
    if (!strings)
        return std::nullopt;
    // A pass of its own, so that one element of another type discards the whole option before
    // anything is printed or combined: ["badge", 3] gives none, not Badge.
    for (auto& item : *strings)
        if (!item.isString())
            return std::nullopt;
    // An empty array, or one with only unknown names, ends as 0. That is a value and not none, so
    // decide presents nothing instead of falling back to all.
    uint32_t options = 0;
    for (auto& item : *strings) {
        auto& name = *item.asString();
        auto known = std::find_if(std::begin(kPresentationOptions), std::end(kPresentationOptions),
            [&](auto& row) { return row.first == name; });
        if (known == std::end(kPresentationOptions)) {
            // Standard output, not the bridge log: that is where developers look for it.
            std::cout << kUnrecognizedOption << name << std::endl;
            continue;
        }
        options |= known->second;
    }
    return options;
}

class DeliveryHandler final : public platform::UserNotificationCenterDelegate {
public:
    explicit DeliveryHandler(std::weak_ptr<LocalNotificationsService> service) : m_service(std::move(service)) { }

    void willPresent(const platform::DeliveredNotification& notification, std::function<void(uint32_t)> completion) override
    {
        completion(decide(notification.request));
    }

    void didReceive(const platform::NotificationResponse& response, std::function<void()> completion) override
    {
        if (auto service = m_service.lock()) {
            Object data;
            auto& action = response.actionIdentifier;
            if (action == platform::kDefaultActionIdentifier)
                data.set("actionId", kTapActionId);
            else if (action == platform::kDismissActionIdentifier)
                data.set("actionId", kDismissActionId);
            else
                data.set("actionId", action);
            if (response.userText)
                data.set("inputValue", *response.userText);
            data.set("notification", service->fullRecord(response.notification.request));
            service->notifyListeners(kActionPerformedEvent, std::move(data), Retain::UntilConsumed);
        }
        // Outside the service check, so the completion runs even when the service is gone and no
        // event was sent.
        if (completion)
            completion();
    }

private:
    uint32_t decide(const platform::NotificationRequest& request) const
    {
        auto service = m_service.lock();
        // Sent before the choice below, so listeners also hear of notifications that end up not
        // being presented.
        if (service)
            service->notifyListeners(kReceivedEvent, service->fullRecord(request));
        if (service) {
            // An identifier with no stored object reads as an empty object, which leaves the
            // choice to the configuration.
            auto stored = service->objectStore().get(request.identifier).value_or(Object {});
            // A stored `foreground` settles the matter before `silent` is read: with both true,
            // everything is presented.
            if (auto foreground = stored.getBool("foreground"))
                return *foreground ? platform::PresentationOption::All : 0;
            if (stored.getBool("silent", false))
                return 0;
        }
        if (!service)
            return platform::PresentationOption::All;
        return configuredPresentation(service->config(kPresentationOptionsKey)).value_or(platform::PresentationOption::All);
    }

    std::weak_ptr<LocalNotificationsService> m_service;
};

} // namespace

// weakSelf needs a service already owned by a shared_ptr, so this cannot run from its constructor.
// The service keeps the handler, and a strong reference back would form a cycle that keeps both
// alive.
void LocalNotificationsService::registerDeliveryHandler()
{
    m_deliveryHandler = std::make_shared<DeliveryHandler>(weakSelf());
    m_router->setLocalNotificationsHandler(m_deliveryHandler);
}

} // namespace calvento::local_notifications
