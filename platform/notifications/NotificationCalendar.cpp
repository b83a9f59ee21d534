/*
 * Turns moments into local wall-clock time, does calendar arithmetic there and turns the result
 * back into a moment. `create` settles the zone once, and a null zone stands for UTC from then on.
 * Both `add` and `nextMatch` go through `toLocal` and come back through `fromLocal`, so skipped
 * and repeated local times are settled in one place. Range checks come before the arithmetic, and
 * a request outside them gives no date.
 */
#include "platform/notifications/NotificationCalendar.h"

#include <date/date.h>
#include <date/tz.h>

#include <array>
#include <cstdlib>
#include <vector>

namespace calvento::platform {

namespace {

using Seconds = std::chrono::seconds;
using SysTime = std::chrono::time_point<std::chrono::system_clock, Date::Clock::duration>;
using LocalTime = date::local_time<Date::Clock::duration>;

// Null here means "no such zone", while a null `m_zone` means UTC, so callers must test the result
// before they construct a calendar. `locate_zone` reports an unknown name by throwing.
const date::time_zone* findZone(const std::string& name)
{
    try {
        return date::locate_zone(name);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// The zone the TZ variable names ("Europe/Berlin" or ":Europe/Berlin").
std::string zoneFromTzVariable()
{
    const char* tz = std::getenv("TZ");
    if (!tz || !*tz)
        return {};
    std::string name = tz[0] == ':' ? tz + 1 : tz;
    // A full path is cut down to the zone name: ":/usr/share/zoneinfo/Europe/Berlin" loses its
    // colon above and becomes "Europe/Berlin" here.
    if (name.starts_with("/usr/share/zoneinfo/"))
        name.erase(0, std::string_view("/usr/share/zoneinfo/").size());
    return name;
}

} // namespace

Result<std::shared_ptr<NotificationCalendar>> NotificationCalendar::create(const std::string& zoneName)
{
    if (!zoneName.empty()) {
        // UTC is answered without a lookup in the time zone database.
        if (zoneName == "UTC")
            return std::shared_ptr<NotificationCalendar>(new NotificationCalendar(nullptr, "UTC"));
        auto* zone = findZone(zoneName);
        // A name the caller asked for is an error when unknown; the names taken from the
        // environment below fall through to the next source instead.
        if (!zone)
            return Error { "calendar", 0, "Unknown time zone " + zoneName };
        return std::shared_ptr<NotificationCalendar>(new NotificationCalendar(zone, zoneName));
    }
    if (auto fromTz = zoneFromTzVariable(); !fromTz.empty())
        if (auto* zone = findZone(fromTz))
            return std::shared_ptr<NotificationCalendar>(new NotificationCalendar(zone, fromTz));
    try {
        if (auto* zone = date::current_zone())
            return std::shared_ptr<NotificationCalendar>(new NotificationCalendar(zone, std::string(zone->name())));
    } catch (const std::exception&) {
    }
    return std::shared_ptr<NotificationCalendar>(new NotificationCalendar(nullptr, "UTC"));
}

namespace {

LocalTime toLocal(const date::time_zone* zone, Date d)
{
    SysTime sys = d.time;
    // With no zone, local time and system time share the same count, so it is only relabelled.
    if (!zone)
        return LocalTime(sys.time_since_epoch());
    return zone->to_local(sys);
}

// A local time skipped by a clock change moves forward by the gap; one that
// happens twice is its first occurrence.
Date fromLocal(const date::time_zone* zone, LocalTime local)
{
    if (!zone)
        return Date { Date::Clock::time_point(local.time_since_epoch()) };
    // For a skipped time, the offset before the gap lands past the gap; for a
    // repeated one, the first offset is its first occurrence.
    auto offset = zone->get_info(local).first.offset;
    // In Europe/Berlin, 02:30 on 31 March 2024 is skipped: the earlier offset of +1 h gives 01:30
    // UTC, which reads 03:30 local. 02:30 on 27 October 2024 happens twice: the first offset of +2
    // h gives 00:30 UTC.
    return Date { Date::Clock::time_point(local.time_since_epoch() - offset) };
}

} // namespace

std::optional<Date> NotificationCalendar::add(Date from, CalendarUnit unit, int64_t amount) const
{
    constexpr int64_t kLimitSeconds = int64_t(1) << 40; // about 35,000 years either way
    switch (unit) {
    case CalendarUnit::Hour:
    case CalendarUnit::Minute:
    case CalendarUnit::Second: {
        int64_t scale = unit == CalendarUnit::Hour ? 3600 : unit == CalendarUnit::Minute ? 60 : 1;
        // The limit is divided rather than the amount multiplied, so a huge amount is refused
        // before `amount * scale` could overflow.
        if (amount > kLimitSeconds / scale || amount < -kLimitSeconds / scale)
            return std::nullopt;
        return Date { from.time + std::chrono::duration_cast<Date::Clock::duration>(Seconds(amount * scale)) };
    }
    case CalendarUnit::Year:
    case CalendarUnit::Month:
    case CalendarUnit::WeekOfYear:
    case CalendarUnit::Day:
        break;
    }
    // Keeps the products by 7 and 12 below within 64 bits; the tighter limits on days and months
    // follow once the unit is known.
    if (amount > 1'000'000'000 || amount < -1'000'000'000)
        return std::nullopt;
    auto local = toLocal(m_zone, from);
    // `floor` rounds down before 1970 too, so `timeOfDay` is never negative.
    auto dayPoint = date::floor<date::days>(local);
    auto timeOfDay = local - dayPoint;
    date::year_month_day ymd { dayPoint };
    date::local_days newDay;
    if (unit == CalendarUnit::Day || unit == CalendarUnit::WeekOfYear) {
        int64_t days = unit == CalendarUnit::Day ? amount : amount * 7;
        if (days > 12'000'000 || days < -12'000'000)
            return std::nullopt;
        newDay = dayPoint + date::days(days);
    } else {
        int64_t months = unit == CalendarUnit::Month ? amount : amount * 12;
        if (months > 400'000 || months < -400'000)
            return std::nullopt;
        auto ym = date::year_month(ymd.year(), ymd.month()) + date::months(months);
        // Clamping needs the length of the target month: 31 January 2023 plus one month gives
        // February, whose last day is 28, so the result is 28 February. 29 February 2024 plus one
        // year takes the same path as 12 months.
        auto last = date::year_month_day_last(ym.year(), date::month_day_last(ym.month())).day();
        auto day = ymd.day() > last ? last : ymd.day();
        newDay = date::local_days(date::year_month_day(ym.year(), ym.month(), day));
    }
    // The old time of day is put back on the new date before the offset is looked up. In Berlin,
    // noon on 30 March 2024 plus one day is noon on the 31st, only 23 hours later.
    return fromLocal(m_zone, LocalTime(newDay) + timeOfDay);
}

// Walks local days from the one containing `after`, filters them by the date fields, then tries
// the allowed times of each remaining day. Weekday 2 with hour 9 gives Mondays at 09:00:00.
std::optional<Date> NotificationCalendar::nextMatch(const DateComponents& c, Date after) const
{
    auto inRange = [](const std::optional<int64_t>& v, int64_t lo, int64_t hi) { return !v || (*v >= lo && *v <= hi); };
    if (!inRange(c.month, 1, 12) || !inRange(c.day, 1, 31) || !inRange(c.hour, 0, 23) || !inRange(c.minute, 0, 59)
        || !inRange(c.second, 0, 59) || !inRange(c.weekday, 1, 7) || !inRange(c.year, 1, 9999))
        return std::nullopt;
    // The finest given field decides which finer fields are fixed at their minimum.
    int finest = c.second ? 6 : c.minute ? 5 : c.hour ? 4 : (c.day || c.weekday) ? 3 : c.month ? 2 : c.year ? 1 : 0;
    if (finest == 0)
        return std::nullopt;
    // A given field has one value, an absent field finer than the finest given one is 0, and an
    // absent coarser field takes its whole range. Minute 30 alone gives 24 hours, minute {30} and
    // second {0}: half past each hour.
    auto values = [](const std::optional<int64_t>& v, int level, int finestLevel, int count) {
        std::vector<int> out;
        if (v)
            out.push_back(int(*v));
        else if (level > finestLevel)
            out.push_back(0);
        else
            for (int i = 0; i < count; ++i)
                out.push_back(i);
        return out;
    };
    auto hours = values(c.hour, 4, finest, 24);
    auto minutes = values(c.minute, 5, finest, 60);
    auto seconds = values(c.second, 6, finest, 60);

    auto startLocal = toLocal(m_zone, after);
    auto day = date::floor<date::days>(startLocal);
    // Reaching a far-off year-and-weekday combination takes at most 400
    // years of days; anything beyond never matches.
    auto endDay = day + date::days(146'097 + 2);
    // A given year narrows the walk: from May 2024, year 2026 scans from 31 December 2025 up to,
    // but not including, 2 January 2027. For a past year `endDay` falls before `day`, so the loop
    // doesn't run.
    if (c.year) {
        auto yearStart = date::local_days(date::year(int(*c.year)) / date::January / 1);
        auto yearEnd = date::local_days(date::year(int(*c.year)) / date::December / 31) + date::days(1);
        if (yearStart > day)
            day = yearStart - date::days(1); // the eve: a time zone may start the year early
        if (yearEnd + date::days(1) < endDay)
            endDay = yearEnd + date::days(1);
    }
    // 146,097 days are 400 Gregorian years and exactly 20,871 weeks, after which dates and
    // weekdays repeat together. An impossible date such as 30 February therefore ends the walk
    // without a match.
    for (; day < endDay; day += date::days(1)) {
        date::year_month_day ymd { day };
        if (c.year && int(ymd.year()) != *c.year)
            continue;
        if (c.month && unsigned(ymd.month()) != unsigned(*c.month))
            continue;
        if (c.day && unsigned(ymd.day()) != unsigned(*c.day))
            continue;
        // `c_encoding` counts from Sunday as 0, the components from Sunday as 1. When day and
        // weekday are both given, both must hold.
        if (c.weekday && date::weekday(day).c_encoding() + 1 != unsigned(*c.weekday))
            continue;
        for (int h : hours)
            for (int m : minutes)
                for (int s : seconds) {
                    auto local = LocalTime(day) + std::chrono::hours(h) + std::chrono::minutes(m) + Seconds(s);
                    auto candidate = fromLocal(m_zone, local);
                    // Strictly later, so passing a returned match back in moves on: hour 8 asked
                    // at exactly 08:00:00 gives 08:00:00 the next day.
                    if (candidate > after)
                        return candidate;
                }
    }
    return std::nullopt;
}

} // namespace calvento::platform
