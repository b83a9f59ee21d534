/*
 * Converts dates to and from numbers and ISO text, and implements the ordered object and the typed
 * reads of a value. The readers of Object find the entry by a linear scan and leave the type check
 * to Value, so an absent key and a value of an unsuitable type give the same empty answer.
 * Pointers, references and string views handed out point into the object's own entries, so they
 * hold only until those entries change or move.
 */
#include "base/Value.h"

#include <cmath>
#include <cstdio>
// date's parser trips a false maybe-uninitialized warning in GCC 12.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <date/date.h>
#include <sstream>

namespace calvento {

Date Date::fromMillis(double millis)
{
    // Rounded to the nearest microsecond rather than cut off: 1234.5678 ms becomes 1234568
    // microseconds.
    auto micros = std::chrono::microseconds(int64_t(std::llround(millis * 1000.0)));
    return Date { Clock::time_point(std::chrono::duration_cast<Clock::duration>(micros)) };
}

Date Date::fromSeconds(double seconds)
{
    auto micros = std::chrono::microseconds(int64_t(std::llround(seconds * 1e6)));
    return Date { Clock::time_point(std::chrono::duration_cast<Clock::duration>(micros)) };
}

// Through whole microseconds, so a moment made from whole milliseconds reads
// back as exactly those milliseconds.
double Date::millisSince1970() const
{
    return double(std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count()) / 1000.0;
}

double Date::secondsSince1970() const { return millisSince1970() / 1000.0; }

std::string Date::toIsoStringWholeSeconds() const
{
    // Floor goes towards the past, which keeps moments before 1970 right: -1 ms gives second -1,
    // 1969-12-31T23:59:59, where truncation would give 1970.
    auto secs = date::floor<std::chrono::seconds>(time);
    auto day = date::floor<date::days>(secs);
    date::year_month_day ymd { day };
    int year = int(ymd.year());
    // The template below has room for exactly four year digits and no sign.
    if (year < 0 || year > 9999)
        return date::format("%FT%TZ", secs);
    // Digits by hand: records carry one date each, and the stream that
    // date::format builds costs more than the rest of a record.
    date::hh_mm_ss hms { secs - day };
    // Writes two digits over the template, so v must be below 100; the year 2026 goes in as 20 and
    // 26.
    auto two = [](char* at, unsigned v) { at[0] = char('0' + v / 10), at[1] = char('0' + v % 10); };
    std::string out = "0000-00-00T00:00:00Z";
    two(&out[0], unsigned(year / 100));
    two(&out[2], unsigned(year % 100));
    two(&out[5], unsigned(ymd.month()));
    two(&out[8], unsigned(ymd.day()));
    two(&out[11], unsigned(hms.hours().count()));
    two(&out[14], unsigned(hms.minutes().count()));
    two(&out[17], unsigned(hms.seconds().count()));
    return out;
}

std::string Date::toIsoString() const
{
    // Anything finer than a millisecond is dropped. 1500 ms has remainder 500 and prints as
    // 1970-01-01T00:00:01.500Z, while 2000 ms takes the shorter form.
    auto millis = date::floor<std::chrono::milliseconds>(time);
    if (millis.time_since_epoch().count() % 1000 == 0)
        return toIsoStringWholeSeconds();
    return date::format("%FT%TZ", millis);
}

std::optional<Date> Date::parseIso(std::string_view text)
{
    // Forms: YYYY-MM-DDTHH:MM:SS[.fff]Z and with a ±HH:MM offset.
    std::string s(text);
    std::istringstream in(s);
    date::sys_time<std::chrono::milliseconds> tp {};
    std::string rest;
    in >> date::parse("%FT%T", tp);
    if (in.fail())
        return std::nullopt;
    // What follows the seconds must be a zone; text that ends there leaves rest empty and is
    // refused at the end.
    std::getline(in, rest);
    if (rest == "Z" || rest == "z")
        return Date { std::chrono::time_point_cast<Clock::duration>(tp) };
    if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
        int h = 0, m = 0;
        if (std::sscanf(rest.c_str() + 1, "%2d:%2d", &h, &m) != 2)
            return std::nullopt;
        auto offset = std::chrono::hours(h) + std::chrono::minutes(m);
        // A positive offset means the local clock is ahead of UTC, so it is subtracted:
        // 12:00+02:00 is 10:00Z.
        auto utc = rest[0] == '+' ? tp - offset : tp + offset;
        return Date { std::chrono::time_point_cast<Clock::duration>(utc) };
    }
    return std::nullopt;
}

// Goes through set, so a repeated key keeps its first position and takes its last value: a=1, b=2,
// a=3 gives a=3, b=2.
Object::Object(std::initializer_list<ObjectInit> entries)
{
    m_entries.reserve(entries.size());
    for (auto& e : entries)
        set(std::move(e.key), std::move(e.value));
}

// Returns the first match, which matters if appendUnchecked has added a key twice.
const Value* Object::find(std::string_view key) const
{
    for (auto& e : m_entries)
        if (e.first == key)
            return &e.second;
    return nullptr;
}

Value* Object::find(std::string_view key)
{
    for (auto& e : m_entries)
        if (e.first == key)
            return &e.second;
    return nullptr;
}

Value& Object::set(std::string key, Value value)
{
    if (auto* existing = find(key)) {
        *existing = std::move(value);
        return *existing;
    }
    m_entries.emplace_back(std::move(key), std::move(value));
    return m_entries.back().second;
}

void Object::appendUnchecked(std::string key, Value value) { m_entries.emplace_back(std::move(key), std::move(value)); }

// Fill the returned value before appending again, since growth of the vector can move the entries.
Value& Object::appendUnchecked(std::string key) { return m_entries.emplace_back(std::move(key), Value()).second; }

// Removes the first match only and shifts later entries down, keeping their order. It returns at
// once because erasing invalidates the iterator.
bool Object::erase(std::string_view key)
{
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->first == key) {
            m_entries.erase(it);
            return true;
        }
    }
    return false;
}

// The view borrows the stored string; the overload with a fallback returns a copy instead.
std::optional<std::string_view> Object::getString(std::string_view key) const
{
    if (auto* v = find(key))
        if (auto* s = v->asString())
            return std::string_view(*s);
    return std::nullopt;
}

std::string Object::getString(std::string_view key, std::string_view fallback) const
{
    return std::string(getString(key).value_or(fallback));
}

// Follows asInt, so a stored 3.0 reads as 3 and 3.5 reads as absent.
std::optional<int64_t> Object::getInt(std::string_view key) const
{
    if (auto* v = find(key))
        return v->asInt();
    return std::nullopt;
}

// The fallback also covers a key that is present but holds no suitable number.
int64_t Object::getInt(std::string_view key, int64_t fallback) const { return getInt(key).value_or(fallback); }

std::optional<double> Object::getNumber(std::string_view key) const
{
    if (auto* v = find(key))
        return v->asNumber();
    return std::nullopt;
}

double Object::getNumber(std::string_view key, double fallback) const { return getNumber(key).value_or(fallback); }

std::optional<bool> Object::getBool(std::string_view key) const
{
    if (auto* v = find(key))
        return v->asBool();
    return std::nullopt;
}

bool Object::getBool(std::string_view key, bool fallback) const { return getBool(key).value_or(fallback); }

const Object* Object::getObject(std::string_view key) const
{
    if (auto* v = find(key))
        return v->asObject();
    return nullptr;
}

const Array* Object::getArray(std::string_view key) const
{
    if (auto* v = find(key))
        return v->asArray();
    return nullptr;
}

// Only a stored Date counts; ISO text in a string is not parsed here.
std::optional<Date> Object::getDate(std::string_view key) const
{
    if (auto* v = find(key))
        return v->asDate();
    return std::nullopt;
}

std::optional<bool> Value::asBool() const
{
    if (auto* b = std::get_if<bool>(&m_data))
        return *b;
    return std::nullopt;
}

std::optional<int64_t> Value::asInt() const
{
    if (auto* i = std::get_if<int64_t>(&m_data))
        return *i;
    // The checks come before the cast because converting a double outside the int64_t range is
    // undefined. The lower bound is inclusive, as -2^63 itself fits.
    if (auto* d = std::get_if<double>(&m_data)) {
        // 2^63 is exactly representable; anything at or above it does not fit.
        if (std::isfinite(*d) && std::trunc(*d) == *d && *d >= -9223372036854775808.0 && *d < 9223372036854775808.0)
            return int64_t(*d);
    }
    return std::nullopt;
}

std::optional<double> Value::asNumber() const
{
    // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
    if (auto* i = std::get_if<int64_t>(&m_data))
        return double(*i);
    if (auto* d = std::get_if<double>(&m_data))
        return *d;
    return std::nullopt;
}

std::optional<Date> Value::asDate() const
{
    if (auto* d = std::get_if<calvento::Date>(&m_data))
        return *d;
    return std::nullopt;
}

// Builds a new value and leaves this one untouched, recursing once for each level of nesting.
Value Value::withDatesAsText() const
{
    // type() is the variant's index, so the order of the Type enumerators must match the order of
    // the variant's alternatives.
    switch (type()) {
    case Type::Date:
        return Value(asDate()->toIsoString());
    case Type::Array: {
        Array out;
        out.reserve(asArray()->size());
        for (auto& v : *asArray())
            out.push_back(v.withDatesAsText());
        return out;
    }
    case Type::Object: {
        calvento::Object out;
        out.reserve(asObject()->size());
        // The keys come from an existing object in order, so the duplicate scan that set makes for
        // each key is skipped.
        for (auto& [k, v] : *asObject())
            out.appendUnchecked(k, v.withDatesAsText());
        return out;
    }
    default:
        return *this;
    }
}

} // namespace calvento
