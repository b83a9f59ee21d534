/*
 * Turns the notification center's two callbacks into web-layer events and, for an arriving
 * notification, picks the bit mask of what to show. willPresent leaves that choice to decide,
 * which sends its event first and then consults the stored object and the configuration.
 * didReceive reports the user's response and then signals completion. Both paths build the event's
 * record with the shared object store, and hold a locked reference to the service while they use
 * it.
 */
#include "services/local-notifications/DeliveryHandler.h"

#include "services/local-notifications/NotificationRecords.h"

#include <algorithm>
#include <iostream>

namespace calvento::local_notifications {

namespace {

inline constexpr std::string_view kReceivedEvent = "localNotificationReceived";
inline constexpr std::string_view kActionPerformedEvent = "localNotificationActionPerformed";
inline constexpr std::string_view kTapActionId = "tap";
inline constexpr std::string_view kDismissActionId = "dismiss";
inline constexpr std::string_view kUnrecognizedOption = "Unrecognized presentation option: ";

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
    // Types are checked in a pass of their own, so one non-string element discards the whole list
    // before any name is reported or combined.
    for (auto& item : *strings)
        if (!item.isString())
            return std::nullopt;
    // Zero is a real answer, unlike nullopt: an empty array, or one with only unknown names, shows
    // nothing, while nullopt makes decide fall back to All. For example, ["badge", "other"] prints
    // a line for "other" and returns Badge alone.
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

} // namespace

DeliveryHandler::DeliveryHandler(std::weak_ptr<Service> service, std::shared_ptr<const NotificationObjectStore> objects)
    : m_service(std::move(service))
    , m_objects(std::move(objects))
{
}

void DeliveryHandler::willPresent(const platform::DeliveredNotification& notification, std::function<void(uint32_t)> completion)
{
    completion(decide(notification.request));
}

void DeliveryHandler::didReceive(const platform::NotificationResponse& response, std::function<void()> completion)
{
    if (auto service = m_service.lock()) {
        Object data;
        auto& action = response.actionIdentifier;
        // The platform's two built-in identifiers get the web layer's names; any other identifier
        // passes through unchanged.
        if (action == platform::kDefaultActionIdentifier)
            data.set("actionId", kTapActionId);
        else if (action == platform::kDismissActionIdentifier)
            data.set("actionId", kDismissActionId);
        else
            data.set("actionId", action);
        if (response.userText)
            data.set("inputValue", *response.userText);
        data.set("notification", fullRecord(response.notification.request, *m_objects));
        service->notifyListeners(kActionPerformedEvent, std::move(data), Retain::UntilConsumed);
    }
    // Outside the service check, so the platform gets its completion even when no event could be
    // sent.
    if (completion)
        completion();
}

uint32_t DeliveryHandler::decide(const platform::NotificationRequest& request) const
{
    auto service = m_service.lock();
    // Sent before the options are chosen, so a notification that ends up showing nothing is still
    // reported.
    if (service)
        service->notifyListeners(kReceivedEvent, fullRecord(request, *m_objects));
    if (service) {
        auto stored = m_objects->get(request.identifier).value_or(Object {});
        // A foreground value settles the matter either way: with foreground true and silent true
        // the result is All, and with foreground false it is 0 whatever the configuration says.
        if (auto foreground = stored.getBool("foreground"))
            return *foreground ? platform::PresentationOption::All : 0;
        if (stored.getBool("silent", false))
            return 0;
    }
    if (!service)
        return platform::PresentationOption::All;
    return configuredPresentation(service->config(kPresentationOptionsKey)).value_or(platform::PresentationOption::All);
}

} // namespace calvento::local_notifications
