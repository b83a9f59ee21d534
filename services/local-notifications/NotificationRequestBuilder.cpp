/*
 * Reads a notification object into request content and a trigger, without changing it until
 * takeUserInfo moves the schedule and extra out. That step therefore has to follow trigger(),
 * which reads the schedule. Optional settings that are absent leave the content's defaults in
 * place, while a missing title or body, or an unusable trigger, is a failure. In trigger() a
 * successful but empty result differs from a failure: it means the notification has no trigger.
 */
#include "services/local-notifications/NotificationRequestBuilder.h"

#include "platform/LocalizedStrings.h"
#include "services/local-notifications/Attachments.h"
#include "services/local-notifications/Errors.h"
#include "services/local-notifications/Sounds.h"

#include <chrono>

namespace calvento::local_notifications {

namespace {

// Names match exactly, case included; for an unknown one the caller leaves the content's level as
// it was.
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

// One accepted value of `every`: the calendar unit to add and how many of it make up one step.
struct RepeatUnit {
    std::string_view name;
    platform::CalendarUnit unit;
    int64_t factor;
};

// "two-weeks" borrows the week unit with factor 2, so a count of 3 adds 6 weeks.
constexpr RepeatUnit kRepeatUnits[] = {
    { "year", platform::CalendarUnit::Year, 1 },
    { "month", platform::CalendarUnit::Month, 1 },
    { "two-weeks", platform::CalendarUnit::WeekOfYear, 2 },
    { "week", platform::CalendarUnit::WeekOfYear, 1 },
    { "day", platform::CalendarUnit::Day, 1 },
    { "hour", platform::CalendarUnit::Hour, 1 },
    { "minute", platform::CalendarUnit::Minute, 1 },
    { "second", platform::CalendarUnit::Second, 1 },
};

// The shortest repeating interval. A repeating `at` nearer than this fails, whereas a shorter
// `every` is raised to it.
constexpr double kMinimumRepeatSeconds = 60;

// Keeps fractions of a second, and is negative when `to` is the earlier date.
double secondsBetween(Date from, Date to) { return std::chrono::duration<double>(to.time - from.time).count(); }

} // namespace

// The strings are loaded once, through m_bundle and not the parameter, which has been moved from
// by then. This relies on m_bundle being declared before m_localizedStrings.
NotificationRequestBuilder::NotificationRequestBuilder(NonNull<platform::Bundle> bundle, NonNull<platform::Container> container,
    NonNull<platform::Clock> clock, NonNull<platform::NotificationCalendar> calendar)
    : m_bundle(std::move(bundle))
    , m_container(std::move(container))
    , m_clock(std::move(clock))
    , m_calendar(std::move(calendar))
    , m_localizedStrings(platform::loadLocalizedStrings(*m_bundle, "Localizable"))
{
}

std::string NotificationRequestBuilder::localized(const std::string& key) const
{
    auto it = m_localizedStrings.find(key);
    return it == m_localizedStrings.end() ? key : it->second;
}

Result<platform::NotificationContent> NotificationRequestBuilder::content(const Object& notification) const
{
    platform::NotificationContent content;
    auto title = notification.getString("title");
    if (!title)
        return ownFailure();
    content.title = localized(std::string(*title));
    auto body = notification.getString("body");
    if (!body)
        return ownFailure();
    content.body = localized(std::string(*body));

    if (auto category = notification.getString("actionTypeId"))
        content.categoryIdentifier = std::string(*category);
    if (auto thread = notification.getString("threadIdentifier"))
        content.threadIdentifier = std::string(*thread);
    if (auto score = notification.getNumber("relevanceScore"))
        content.relevanceScore = *score;
    if (auto level = notification.getString("interruptionLevel"))
        if (auto parsed = interruptionLevel(*level))
            content.interruptionLevel = *parsed;
    // An empty name counts as no sound and never reaches the lookup.
    if (auto sound = notification.getString("sound"); sound && !sound->empty())
        content.sound = resolveNotificationSound(m_bundle.get(), *sound);
    if (auto badge = notification.getInt("badge"))
        content.badge = *badge;
    // A failed attachment fails the whole content: the macro returns the error from here.
    if (auto* attachments = notification.getArray("attachments"))
        content.attachments = CALVENTO_TRY(buildNotificationAttachments(*attachments, m_bundle.get(), m_container));
    return content;
}

void NotificationRequestBuilder::takeUserInfo(Object& notification, platform::NotificationContent& content)
{
    auto* schedule = notification.find("schedule");
    // The key is set even without a schedule, so records of such a notification carry an empty
    // schedule object.
    content.userInfo.set("cap_schedule", schedule && schedule->isObject() ? std::move(*schedule) : Value(Object {}));
    if (auto* extra = notification.find("extra"))
        content.userInfo.set("cap_extra", std::move(*extra));
}

Result<std::optional<platform::NotificationTrigger>> NotificationRequestBuilder::trigger(const Object& schedule) const
{
    using Trigger = std::optional<platform::NotificationTrigger>;
    auto at = schedule.getDate("at");
    auto every = schedule.getString("every");
    // The count matters only to `every`, and `repeats` only to `at`.
    auto count = schedule.getInt("count", 1);
    auto* on = schedule.getObject("on");
    auto repeats = schedule.getBool("repeats", false);

    if (at) {
        // Read once, so that the check and the interval use the same moment and the interval is
        // above zero.
        auto now = m_clock->now();
        if (!(*at > now))
            return Trigger {}; // the moment has passed: shown at once, and once
        double interval = secondsBetween(now, *at);
        // A date 45 seconds ahead is accepted once but fails with `repeats`; exactly 60 seconds
        // passes both ways.
        if (repeats && interval < kMinimumRepeatSeconds)
            return ownFailure();
        // The date itself goes along: the center fires at it, not at the
        // interval from whenever it reads the request.
        return Trigger { platform::TimeIntervalTrigger { interval, repeats, *at } };
    }
    if (on) {
        // Fields that are not given stay unset and do not restrict the match: hour 9 and minute 30
        // alone fire daily at 9:30. The trigger repeats whatever `repeats` says.
        platform::DateComponents components;
        components.year = on->getInt("year");
        components.month = on->getInt("month");
        components.day = on->getInt("day");
        components.hour = on->getInt("hour");
        components.minute = on->getInt("minute");
        components.second = on->getInt("second");
        components.weekday = on->getInt("weekday");
        return Trigger { platform::CalendarTrigger { components, true } };
    }
    if (every) {
        const RepeatUnit* unit = nullptr;
        for (auto& u : kRepeatUnits)
            if (u.name == *every)
                unit = &u;
        // An unknown unit name is not a failure; the notification is treated as one without a
        // trigger.
        if (!unit)
            return Trigger {};
        // An interval that would end before it starts has no sound meaning:
        // a negative count fails like an unusable trigger.
        if (count < 0)
            return ownFailure();
        // The limit also keeps the multiplication below from overflowing: 2^40 times the largest
        // factor, 2, is 2^41.
        if (count > (int64_t(1) << 40))
            return ownFailure(); // beyond any calendar
        auto now = m_clock->now();
        // The calendar does the addition, so a month or year has its real length counted from now.
        auto end = m_calendar->add(now, unit->unit, count * unit->factor);
        if (!end)
            return ownFailure();
        double interval = secondsBetween(now, *end);
        // "second" with a count of 30 gives 30 seconds and becomes 60, a count of 90 stays 90, and
        // a count of 0 also ends up at 60.
        if (interval <= kMinimumRepeatSeconds)
            interval = kMinimumRepeatSeconds;
        return Trigger { platform::TimeIntervalTrigger { interval, true } };
    }
    return Trigger {};
}

} // namespace calvento::local_notifications
