/*
 * Turns notification requests back into the records that queries and events carry. basicRecord
 * builds an object from the request alone, and fullRecord adds to it what the object store keeps
 * under the same identifier. appendBasicRecordJson writes the basic record straight to text, so it
 * repeats basicRecord's key order and date rules, and a change to one belongs in the other. Both
 * read extra and schedule from the user information keys that
 * NotificationRequestBuilder::takeUserInfo fills.
 */
#include "services/local-notifications/NotificationRecords.h"

#include "base/Json.h"

#include <charconv>

namespace calvento::local_notifications {

namespace {

// Base 10, optional sign, digits only, within 64 bits; otherwise -1.
int64_t parseIdentifier(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // With one sign removed, a lone "-", a second sign as in "+-5" and mixed text such as "12a"
    // all end here.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return -1;
    // Parse as unsigned magnitude so that the most negative value fits.
    uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // Digits alone can still exceed 64 bits, which from_chars reports in ec.
    if (ec != std::errc() || end != text.data() + text.size())
        return -1;
    if (negative) {
        // The negative range reaches one further than the positive: 2^63 is valid here but does
        // not fit int64_t before negation, so it maps to INT64_MIN directly.
        if (magnitude > uint64_t(1) << 63)
            return -1;
        return magnitude == uint64_t(1) << 63 ? INT64_MIN : -int64_t(magnitude);
    }
    if (magnitude > uint64_t(INT64_MAX))
        return -1;
    return int64_t(magnitude);
}

} // namespace

Object basicRecord(platform::NotificationRequest request)
{
    // A fresh object with keys of its own: appended without a search, in
    // room made once (10,000 records are a common answer).
    Object record;
    record.reserve(5);
    // An identifier that is not a number still yields a record, with id -1.
    record.appendUnchecked("id", parseIdentifier(request.identifier));
    record.appendUnchecked("title", std::move(request.content.title));
    record.appendUnchecked("body", std::move(request.content.body));
    auto& info = request.content.userInfo;
    if (auto* extra = info.find("cap_extra")) {
        // Only the top level is converted: a date inside a nested object moves on as a date. An
        // extra that is not an object is kept unchanged.
        if (auto* object = extra->asObject())
            for (auto& [key, value] : *object)
                if (auto date = value.asDate())
                    value = Value(date->toIsoStringWholeSeconds());
        record.appendUnchecked("extra", std::move(*extra));
    }
    // Unlike extra, a schedule that is not an object is left out.
    if (auto* found = info.find("cap_schedule"); auto* schedule = found ? found->asObject() : nullptr) {
        if (auto* at = schedule->find("at"))
            if (auto date = at->asDate())
                *at = Value(date->toIsoStringWholeSeconds());
        record.appendUnchecked("schedule", std::move(*schedule));
    }
    return record;
}

namespace {

// An object with its top-level dates (or, with `only`, the date under that
// key) as whole-second text, the rest as it is.
void appendWithDatesAsText(std::string& out, const Object& object, std::string_view only = {})
{
    // An empty `only` selects every key; otherwise a date under another key goes to the general
    // serializer.
    json::serializeObjectTo(out, object, [only](std::string& to, std::string_view key, const Value& value) {
        auto date = only.empty() || key == only ? value.asDate() : std::nullopt;
        if (date)
            json::serializeStringTo(to, date->toIsoStringWholeSeconds());
        else
            json::serializeTo(to, value);
    });
}

} // namespace

void appendBasicRecordJson(std::string& out, const platform::NotificationRequest& request)
{
    out += "{\"id\":";
    out += std::to_string(parseIdentifier(request.identifier));
    out += ",\"title\":";
    json::serializeStringTo(out, request.content.title);
    out += ",\"body\":";
    json::serializeStringTo(out, request.content.body);
    auto& info = request.content.userInfo;
    if (auto* extra = info.find("cap_extra")) {
        out += ",\"extra\":";
        if (auto* object = extra->asObject())
            appendWithDatesAsText(out, *object);
        else
            json::serializeTo(out, *extra);
    }
    if (auto* found = info.find("cap_schedule"); auto* schedule = found ? found->asObject() : nullptr) {
        out += ",\"schedule\":";
        appendWithDatesAsText(out, *schedule, "at");
    }
    out += '}';
}

Object fullRecord(const platform::NotificationRequest& request, const NotificationObjectStore& objects)
{
    // The request is copied here, because basicRecord consumes its argument and the identifier,
    // category and badge are still read below.
    auto record = basicRecord(request);
    auto stored = objects.get(request.identifier).value_or(Object {});
    if (auto* sound = stored.find("sound"))
        record.set("sound", *sound);
    else
        record.set("sound", "");
    record.set("actionTypeId", request.content.categoryIdentifier);
    if (auto* attachments = stored.find("attachments"))
        record.set("attachments", *attachments);
    else
        record.set("attachments", Array {});
    // Presence decides, not the value, so a badge of 0 is reported.
    if (request.content.badge)
        record.set("badge", *request.content.badge);
    if (auto foreground = stored.getBool("foreground"))
        record.set("foreground", *foreground);
    return record;
}

} // namespace calvento::local_notifications
