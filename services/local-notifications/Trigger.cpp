/*
 * Translates a notification's schedule object into a platform trigger. Each branch of buildTrigger
 * returns, so `at` hides `on`, and `on` hides `every`. Three outcomes are kept apart: a trigger,
 * an empty optional for no trigger, and a failure, on which scheduleEach rejects the call. The
 * current time comes from m_clock and calendar steps from m_calendar.
 */
#include "services/local-notifications/Errors.h"
#include "services/local-notifications/LocalNotificationsService.h"

#include <chrono>

namespace calvento::local_notifications {

namespace {

struct RepeatUnit {
    std::string_view name;
    platform::CalendarUnit unit;
    // Multiplies the caller's count: "two-weeks" with count 3 adds 6 weeks.
    int64_t factor;
};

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

constexpr double kMinimumRepeatSeconds = 60;

double secondsBetween(Date from, Date to) { return std::chrono::duration<double>(to.time - from.time).count(); }

} // namespace

// The first of `at`, `on` and `every` that is present decides. A failure has
// an empty description.
Result<std::optional<platform::NotificationTrigger>> LocalNotificationsService::buildTrigger(const Object& schedule) const
{
    using Trigger = std::optional<platform::NotificationTrigger>;
    auto at = schedule.getDate("at");
    auto every = schedule.getString("every");
    auto count = schedule.getInt("count", 1);
    auto* on = schedule.getObject("on");
    auto repeats = schedule.getBool("repeats", false);

    if (at) {
        auto now = m_clock->now();
        if (!(*at > now))
            return Trigger {}; // the moment has passed: shown at once, and once
        double interval = secondsBetween(now, *at);
        // For a moment 30 seconds ahead, a single showing gets an interval of 30 but a repeating
        // one fails; it is not raised to the minimum as `every` is below.
        if (repeats && interval < kMinimumRepeatSeconds)
            return ownFailure();
        return Trigger { platform::TimeIntervalTrigger { interval, repeats } };
    }
    if (on) {
        // A field missing from `on` stays unset. The trigger repeats whatever `repeats` says.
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
        // Tested before count, so an unknown unit gives no trigger even with a negative count.
        if (!unit)
            return Trigger {};
        // An interval that would end before it starts has no sound meaning:
        // a negative count fails like an unusable trigger.
        if (count < 0)
            return ownFailure();
        // The largest factor is 2, so the product below stays within 2^41 and cannot overflow
        // int64_t.
        if (count > (int64_t(1) << 40))
            return ownFailure(); // beyond any calendar
        auto now = m_clock->now();
        auto end = m_calendar->add(now, unit->unit, count * unit->factor);
        if (!end)
            return ownFailure();
        // The span is measured once, from now, and then repeats as a fixed number of seconds. A
        // count of 0, or 30 seconds, is raised to 60.
        double interval = secondsBetween(now, *end);
        if (interval <= kMinimumRepeatSeconds)
            interval = kMinimumRepeatSeconds;
        return Trigger { platform::TimeIntervalTrigger { interval, true } };
    }
    return Trigger {};
}

} // namespace calvento::local_notifications
