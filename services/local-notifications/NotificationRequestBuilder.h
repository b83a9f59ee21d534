#pragma once

// Turns one notification object of a "schedule" or "update" call into the
// pieces of a notification request: its content and its trigger. A
// notification that cannot be shown fails here; the caller answers the call
// with the row of the error table that goes with the piece that failed.

#include "base/NonNull.h"
#include "base/Result.h"
#include "base/Value.h"
#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/Container.h"
#include "platform/notifications/NotificationCalendar.h"
#include "platform/notifications/UserNotificationCenter.h"

#include <optional>
#include <string>
#include <unordered_map>

namespace calvento::local_notifications {

class NotificationRequestBuilder {
public:
    // Sounds, attachments and localised strings come from the bundle and the
    // container; schedules are read against the clock and the calendar.
    NotificationRequestBuilder(NonNull<platform::Bundle> bundle, NonNull<platform::Container> container,
        NonNull<platform::Clock> clock, NonNull<platform::NotificationCalendar> calendar);

    // The keys in a fixed order: title, body, actionTypeId,
    // threadIdentifier, relevanceScore, interruptionLevel, sound, badge,
    // attachments. A failure's description is what the bridge log gets;
    // one of the service's own has the service's domain. The schedule and
    // extra come last, with takeUserInfo.
    Result<platform::NotificationContent> content(const Object& notification) const;
    // Moves the notification's schedule (an empty object when it has none
    // that is an object) and extra into the content's user information,
    // where the records read them: the last step of building a request,
    // once nothing reads them from the notification any more.
    static void takeUserInfo(Object& notification, platform::NotificationContent& content);

    // The first of `at`, `on` and `every` that is present decides; none: no
    // trigger (shown at once). A failure has an empty description.
    Result<std::optional<platform::NotificationTrigger>> trigger(const Object& schedule) const;

private:
    // The bundle's Localizable.strings entry for the key, or the key itself.
    std::string localized(const std::string& key) const;

    NonNull<platform::Bundle> m_bundle;
    NonNull<platform::Container> m_container;
    NonNull<platform::Clock> m_clock;
    NonNull<platform::NotificationCalendar> m_calendar;
    // The bundle's Localizable.strings in the preferred localization.
    std::unordered_map<std::string, std::string> m_localizedStrings;
};

} // namespace calvento::local_notifications
