/*
 * Assembles the platform content of one notification from its web-layer object. Title and body are
 * required and checked first; the other keys are optional and leave the content's defaults in
 * place when absent. Sounds and attachments are resolved against the service's bundle, attachments
 * also against its container, and the service itself is not changed.
 */
#include "services/local-notifications/Attachments.h"
#include "services/local-notifications/Errors.h"
#include "services/local-notifications/LocalNotificationsService.h"
#include "services/local-notifications/Sounds.h"

namespace calvento::local_notifications {

namespace {

// Names match exactly, including case. An unknown one gives nothing, and the caller then keeps the
// default level instead of failing.
std::optional<platform::InterruptionLevel> interruptionLevel(std::string_view name)
{
    if (name == "passive")
        return platform::InterruptionLevel::Passive;
    if (name == "active")
        return platform::InterruptionLevel::Active;
    if (name == "timeSensitive")
        return platform::InterruptionLevel::TimeSensitive;
    if (name == "critical")
        return platform::InterruptionLevel::Critical;
    return std::nullopt;
}

} // namespace

// The keys in a fixed order: title, body, schedule and extra, actionTypeId,
// threadIdentifier, relevanceScore, interruptionLevel, sound, badge,
// attachments. A failure's message is its description for the bridge log.
Result<platform::NotificationContent> LocalNotificationsService::buildContent(const Object& notification) const
{
    platform::NotificationContent content;
    auto title = notification.getString("title");
    if (!title)
        return ownFailure();
    content.title = localizedNotificationString(std::string(*title));
    auto body = notification.getString("body");
    if (!body)
        return ownFailure();
    content.body = localizedNotificationString(std::string(*body));

    // "cap_schedule" is set in either case, as an empty object when there is no schedule, while
    // "cap_extra" appears only when the notification has the key.
    if (auto* schedule = notification.getObject("schedule"))
        content.userInfo.set("cap_schedule", *schedule);
    else
        content.userInfo.set("cap_schedule", Object {});
    // Looked up without a type, so `extra` is passed on whatever kind of value it holds.
    if (auto* extra = notification.find("extra"))
        content.userInfo.set("cap_extra", *extra);

    if (auto category = notification.getString("actionTypeId"))
        content.categoryIdentifier = std::string(*category);
    if (auto thread = notification.getString("threadIdentifier"))
        content.threadIdentifier = std::string(*thread);
    if (auto score = notification.getNumber("relevanceScore"))
        content.relevanceScore = *score;
    if (auto level = notification.getString("interruptionLevel"))
        if (auto parsed = interruptionLevel(*level))
            content.interruptionLevel = *parsed;
    // An empty sound name is treated as no sound given.
    if (auto sound = notification.getString("sound"); sound && !sound->empty())
        content.sound = resolveNotificationSound(m_bundle.get(), *sound);
    // The test is for presence, not value, so a badge of 0 is passed on.
    if (auto badge = notification.getInt("badge"))
        content.badge = *badge;
    // The only optional key that can make the whole content fail: one attachment that cannot be
    // built discards everything set above.
    if (auto* attachments = notification.getArray("attachments"))
        content.attachments = CALVENTO_TRY(buildNotificationAttachments(*attachments, m_bundle.get(), m_container));
    return content;
}

} // namespace calvento::local_notifications
