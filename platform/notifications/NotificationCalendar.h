#pragma once

// The user's calendar for notifications: Gregorian, in one time zone (the
// user's local zone unless given), with daylight-saving changes handled.
// Used to add calendar units to a moment (wrapping off) and to find the
// next moment that matches calendar fields. Immutable; safe from any thread.

#include "base/Result.h"
#include "base/Value.h"
#include "platform/notifications/UserNotificationCenter.h"

#include <memory>
#include <optional>
#include <string>

namespace date {
class time_zone;
}

namespace calvento::platform {

enum class CalendarUnit { Year, Month, WeekOfYear, Day, Hour, Minute, Second };

class NotificationCalendar {
public:
    // An IANA zone name ("Europe/Berlin"); empty: the TZ variable when it
    // names a zone, else the system's zone, else UTC.
    static Result<std::shared_ptr<NotificationCalendar>> create(const std::string& zoneName = {});

    const std::string& zoneName() const { return m_zoneName; }

    // from + amount units. Year, month, week and day move the local date and
    // keep the local time of day (a day of month past the end of the new
    // month becomes its last day; a local time skipped by a clock change
    // moves forward by the gap); hours, minutes and seconds are elapsed time.
    // None when the result is out of range.
    std::optional<Date> add(Date from, CalendarUnit unit, int64_t amount) const;

    // The first moment strictly after `after` whose local fields equal every
    // given component. Fields finer than the finest given one count as their
    // minimum (hour 8 alone means 08:00:00); coarser absent fields match
    // anything. None when nothing matches (or no field is given).
    std::optional<Date> nextMatch(const DateComponents& components, Date after) const;

private:
    NotificationCalendar(const date::time_zone* zone, std::string name) : m_zone(zone), m_zoneName(std::move(name)) { }

    const date::time_zone* m_zone; // null: UTC
    std::string m_zoneName;
};

} // namespace calvento::platform
