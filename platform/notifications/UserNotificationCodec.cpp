/*
 * Turns notification requests and categories into JSON text and reads them back. Requests are
 * written straight into a caller's string, with commas and braces placed by hand, while categories
 * are built as a value tree and given to the JSON serializer. Decoding parses the text first and
 * then picks members out by key, so the key names in each encoder and its decoder have to change
 * together. Only a request's userInfo can hold arbitrary keys and dates, so it alone goes through
 * the date tagging and key escaping. The functions share no state beyond the output string passed
 * to them.
 */
#include "platform/notifications/UserNotificationCodec.h"

#include "base/Json.h"

#include <cmath>

namespace calvento::platform {

namespace {

// Escapes keys and tags dates at every depth by recursing through tagValueDates. A user's own {
// "$date": 5 } becomes { "$$date": 5 }, which cannot be mistaken for a tagged date.
// writeTaggedObject applies the same rule directly to text, so the two must stay in step.
Object tagObject(const Object& object)
{
    Object out;
    out.reserve(object.size());
    // Adding one "$" keeps different keys different ("a" stays "a", "$a" becomes "$$a"), so the
    // unchecked append brings in no duplicates.
    for (auto& [key, value] : object)
        out.appendUnchecked(key.starts_with('$') ? "$" + key : key, tagValueDates(value));
    return out;
}

// Takes off exactly one "$", the reverse of tagObject: "$$date" becomes "$date" again. Nothing
// here turns a tag object into a Date, so that has to have happened during parsing; a tag that got
// this far would come out as a plain object with the key "date".
Object untagObject(Object object)
{
    Object out;
    out.reserve(object.size());
    for (auto& [key, value] : object)
        out.appendUnchecked(key.starts_with('$') ? key.substr(1) : key, untagValueDates(std::move(value)));
    return out;
}


Error malformed(std::string_view what) { return Error { "notification-store", 0, "Malformed stored " + std::string(what) }; }

} // namespace

Value tagValueDates(const Value& value)
{
    if (auto date = value.asDate())
        return Object { { std::string(json::kDateTag), date->millisSince1970() } };
    if (auto* array = value.asArray()) {
        Array out;
        out.reserve(array->size());
        for (auto& item : *array)
            out.push_back(tagValueDates(item));
        return out;
    }
    if (auto* object = value.asObject())
        return tagObject(*object);
    return value;
}

// Owns its argument, so array items are replaced in place and objects are moved on to untagObject
// rather than copied.
Value untagValueDates(Value value)
{
    if (auto* array = value.asArray()) {
        for (auto& item : *array)
            item = untagValueDates(std::move(item));
        return value;
    }
    if (auto* object = value.asObject())
        return untagObject(std::move(*object));
    return value;
}

namespace {

// Whole numbers as integers: shorter, and far cheaper to write than doubles.
void writeNumber(std::string& out, double n)
{
    // The bound lies just under 2^53 (about 9.007e15), where a double still holds every whole
    // number exactly, and it keeps the cast to int64_t in range. So 3.0 is written as 3, while 0.5
    // or 1e300 goes to the general serializer.
    if (std::isfinite(n) && std::trunc(n) == n && std::fabs(n) < 9.0e15)
        out += std::to_string(int64_t(n));
    else
        json::serializeTo(out, Value(n));
}

// Declared ahead because objects and the values inside them write each other recursively.
void writeTagged(std::string& out, const Value& value);

void writeTaggedObject(std::string& out, const Object& object)
{
    out += '{';
    bool first = true;
    for (auto& [key, value] : object) {
        if (!first)
            out += ',';
        first = false;
        if (key.starts_with('$')) {
            json::serializeStringTo(out, "$" + key);
        } else {
            json::serializeStringTo(out, key);
        }
        out += ':';
        writeTagged(out, value);
    }
    out += '}';
}

// Writes the text for what tagValueDates would build, without allocating the intermediate tree.
// Only dates and containers need handling here; other values hold nothing to tag.
void writeTagged(std::string& out, const Value& value)
{
    if (auto date = value.asDate()) {
        out += "{\"$date\":";
        writeNumber(out, date->millisSince1970());
        out += '}';
    } else if (auto* array = value.asArray()) {
        out += '[';
        for (size_t i = 0; i < array->size(); ++i) {
            if (i)
                out += ',';
            writeTagged(out, (*array)[i]);
        }
        out += ']';
    } else if (auto* object = value.asObject()) {
        writeTaggedObject(out, *object);
    } else {
        json::serializeTo(out, value);
    }
}

// Puts the key in unescaped, so it is meant for the literal member names in this code. Keys that
// come from the user go through serializeStringTo instead.
void writeKey(std::string& out, std::string_view key)
{
    out += '"';
    out += key;
    out += "\":";
}

// "key":"value", : a string member and the comma before the next member.
void writeStringMember(std::string& out, std::string_view key, std::string_view value)
{
    // Because of the trailing comma this cannot write the last member of an object; the text would
    // no longer be valid JSON.
    writeKey(out, key);
    json::serializeStringTo(out, value);
    out += ',';
}

// Writing null keeps "no value" apart from 0: a badge of 0 and no badge are different requests.
void writeOptionalInt(std::string& out, const std::optional<int64_t>& v)
{
    if (v)
        out += std::to_string(*v);
    else
        out += "null";
}

} // namespace

void encodeNotificationRequestTo(std::string& out, const NotificationRequest& request)
{
    out.clear();
    appendNotificationRequestTo(out, request);
}

// Appends exactly one complete JSON object and leaves what is already in out untouched. A key
// renamed here but not in decodeNotificationRequest would mostly go unnoticed, since the decoder
// falls back to defaults for nearly every member it does not find.
void appendNotificationRequestTo(std::string& out, const NotificationRequest& request)
{
    auto& c = request.content;
    out += '{';
    writeKey(out, "identifier");
    json::serializeStringTo(out, request.identifier);
    out += ",\"content\":{";
    writeStringMember(out, "title", c.title);
    writeStringMember(out, "body", c.body);
    writeKey(out, "userInfo");
    writeTaggedObject(out, c.userInfo);
    out += ',';
    writeStringMember(out, "categoryIdentifier", c.categoryIdentifier);
    writeStringMember(out, "threadIdentifier", c.threadIdentifier);
    writeKey(out, "relevanceScore");
    writeNumber(out, c.relevanceScore);
    out += ',';
    writeKey(out, "interruptionLevel");
    out += std::to_string(int(c.interruptionLevel));
    out += ',';
    // A sound with an empty name is written as "" and stays distinct from no sound, which is null.
    writeKey(out, "sound");
    if (c.sound)
        json::serializeStringTo(out, c.sound->name);
    else
        out += "null";
    out += ',';
    writeKey(out, "badge");
    writeOptionalInt(out, c.badge);
    out += ',';
    writeKey(out, "attachments");
    out += '[';
    for (size_t i = 0; i < c.attachments.size(); ++i) {
        auto& a = c.attachments[i];
        if (i)
            out += ',';
        out += '{';
        writeStringMember(out, "identifier", a.identifier);
        writeStringMember(out, "fileUrl", a.fileUrl);
        writeKey(out, "options");
        out += '[';
        // Options are written as an array of two-element arrays, not as an object, which preserves
        // their order and any repeated names.
        for (size_t j = 0; j < a.options.size(); ++j) {
            if (j)
                out += ',';
            out += '[';
            json::serializeStringTo(out, a.options[j].first);
            out += ',';
            json::serializeStringTo(out, a.options[j].second);
            out += ']';
        }
        out += "]}";
    }
    // Closes the attachments array and the content object, then separates content from the
    // trigger.
    out += "]},";
    writeKey(out, "trigger");
    if (!request.trigger) {
        out += "null";
    } else if (auto* interval = std::get_if<TimeIntervalTrigger>(&*request.trigger)) {
        out += "{\"type\":\"interval\",\"seconds\":";
        writeNumber(out, interval->seconds);
        out += interval->repeats ? ",\"repeats\":true" : ",\"repeats\":false";
        if (interval->firstDate) {
            // Nanoseconds since 1970, exactly as the clock gave them.
            out += ",\"firstNs\":";
            // Present-day counts are around 1.7e18, far above 2^53, where a double could only step
            // in 256 ns. That is why this bypasses writeNumber and is written as an integer.
            out += std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(interval->firstDate->time.time_since_epoch()).count());
        }
        out += '}';
    } else {
        // The variant has two alternatives, so whatever is not an interval is a calendar trigger.
        // A third trigger type would make this std::get throw and needs its own branch before it.
        auto& calendar = std::get<CalendarTrigger>(*request.trigger);
        auto& d = calendar.components;
        out += "{\"type\":\"calendar\",\"components\":{";
        // All seven fields are written, absent ones as null. A daily 9:30 has "hour":9 and
        // "minute":30 with null for the other five.
        std::pair<const char*, const std::optional<int64_t>*> fields[] = { { "year", &d.year }, { "month", &d.month },
            { "day", &d.day }, { "hour", &d.hour }, { "minute", &d.minute }, { "second", &d.second }, { "weekday", &d.weekday } };
        for (size_t i = 0; i < std::size(fields); ++i) {
            if (i)
                out += ',';
            writeKey(out, fields[i].first);
            writeOptionalInt(out, *fields[i].second);
        }
        out += calendar.repeats ? "},\"repeats\":true}" : "},\"repeats\":false}";
    }
    out += '}';
}

std::string encodeNotificationRequest(const NotificationRequest& request)
{
    std::string out;
    encodeNotificationRequestTo(out, request);
    return out;
}

// Only the content object and the identifier are required; other missing members take defaults. A
// request is returned whole or not at all: a bad attachment or an unknown trigger type fails all
// of it.
Result<NotificationRequest> decodeNotificationRequest(std::string_view text)
{
    auto parsed = CALVENTO_TRY(json::parse(text, json::Dates::Keep));
    // root, content and the pointers taken from them below point into parsed, which must stay
    // alive until everything has been copied into the request.
    auto* root = parsed.asObject();
    if (!root)
        return malformed("request");
    auto* content = root->getObject("content");
    auto identifier = root->getString("identifier");
    if (!content || !identifier)
        return malformed("request");
    NotificationRequest request;
    request.identifier = std::string(*identifier);
    auto& c = request.content;
    c.title = content->getString("title", "");
    c.body = content->getString("body", "");
    if (auto* info = content->getObject("userInfo"))
        c.userInfo = untagObject(*info);
    c.categoryIdentifier = content->getString("categoryIdentifier", "");
    c.threadIdentifier = content->getString("threadIdentifier", "");
    c.relevanceScore = content->getNumber("relevanceScore", 0);
    auto level = content->getInt("interruptionLevel", 1);
    // Checked before the cast so that a stored 7, say, becomes Active instead of an enum value no
    // code expects.
    c.interruptionLevel = level >= 0 && level <= 3 ? InterruptionLevel(level) : InterruptionLevel::Active;
    if (auto sound = content->getString("sound"))
        c.sound = NotificationSound { std::string(*sound) };
    c.badge = content->getInt("badge");
    if (auto* attachments = content->getArray("attachments"))
        for (auto& item : *attachments) {
            auto* a = item.asObject();
            if (!a)
                return malformed("attachment");
            NotificationAttachment attachment { a->getString("identifier", ""), a->getString("fileUrl", ""), {} };
            // Entries that are not a pair of strings are skipped, unlike an attachment that is not
            // an object, which fails the request.
            if (auto* options = a->getArray("options"))
                for (auto& pair : *options)
                    if (auto* kv = pair.asArray(); kv && kv->size() == 2 && (*kv)[0].isString() && (*kv)[1].isString())
                        attachment.options.emplace_back(*(*kv)[0].asString(), *(*kv)[1].asString());
            c.attachments.push_back(std::move(attachment));
        }
    // A null or missing trigger leaves the request without one, which means it is shown at once.
    // An unknown type is therefore an error below: dropping it would turn a scheduled notification
    // into an immediate one.
    if (auto* trigger = root->getObject("trigger")) {
        auto type = trigger->getString("type", "");
        if (type == "interval") {
            TimeIntervalTrigger interval { trigger->getNumber("seconds", 0), trigger->getBool("repeats", false) };
            // The key is present only when the interval was measured to a date. Without it
            // firstDate stays empty and the first fire is counted from seconds.
            if (auto first = trigger->getInt("firstNs"))
                interval.firstDate = Date { Date::Clock::time_point(
                    std::chrono::duration_cast<Date::Clock::duration>(std::chrono::nanoseconds(*first))) };
            request.trigger = interval;
        } else if (type == "calendar") {
            CalendarTrigger calendar;
            if (auto* d = trigger->getObject("components")) {
                calendar.components.year = d->getInt("year");
                calendar.components.month = d->getInt("month");
                calendar.components.day = d->getInt("day");
                calendar.components.hour = d->getInt("hour");
                calendar.components.minute = d->getInt("minute");
                calendar.components.second = d->getInt("second");
                calendar.components.weekday = d->getInt("weekday");
            }
            calendar.repeats = trigger->getBool("repeats", false);
            request.trigger = calendar;
        } else {
            return malformed("trigger");
        }
    }
    return request;
}

std::string encodeNotificationCategory(const NotificationCategory& category)
{
    Array actions;
    // The options bits are widened to int64_t, so they are written as a non-negative number even
    // with the top bit set. An absent button title becomes an empty Value rather than "", because
    // absence selects the platform's default button.
    for (auto& a : category.actions)
        actions.push_back(Object { { "identifier", a.identifier }, { "title", a.title }, { "options", int64_t(a.options) },
            { "textInput", a.kind == ActionKind::TextInput },
            { "buttonTitle", a.textInputButtonTitle ? Value(*a.textInputButtonTitle) : Value() },
            { "placeholder", a.textInputPlaceholder } });
    Array intents;
    for (auto& i : category.intentIdentifiers)
        intents.push_back(i);
    return json::serialize(Object { { "identifier", category.identifier }, { "actions", std::move(actions) },
        { "intentIdentifiers", std::move(intents) }, { "hiddenPreviewsBodyPlaceholder", category.hiddenPreviewsBodyPlaceholder },
        { "options", int64_t(category.options) } });
}

// Needs an identifier and fails on an action that is not an object; intent identifiers that are
// not strings are skipped, and other missing members take defaults.
Result<NotificationCategory> decodeNotificationCategory(std::string_view text)
{
    auto parsed = CALVENTO_TRY(json::parse(text, json::Dates::Keep));
    auto* root = parsed.asObject();
    if (!root || !root->getString("identifier"))
        return malformed("category");
    NotificationCategory category;
    category.identifier = root->getString("identifier", "");
    category.hiddenPreviewsBodyPlaceholder = root->getString("hiddenPreviewsBodyPlaceholder", "");
    category.options = uint32_t(root->getInt("options", 0));
    if (auto* intents = root->getArray("intentIdentifiers"))
        for (auto& i : *intents)
            if (auto* s = i.asString())
                category.intentIdentifiers.push_back(*s);
    if (auto* actions = root->getArray("actions"))
        for (auto& item : *actions) {
            auto* a = item.asObject();
            if (!a)
                return malformed("action");
            NotificationAction action;
            action.identifier = a->getString("identifier", "");
            action.title = a->getString("title", "");
            action.options = uint32_t(a->getInt("options", 0));
            // The kind is stored as a flag, so an action without it is read as Plain.
            action.kind = a->getBool("textInput", false) ? ActionKind::TextInput : ActionKind::Plain;
            if (auto title = a->getString("buttonTitle"))
                action.textInputButtonTitle = std::string(*title);
            action.textInputPlaceholder = a->getString("placeholder", "");
            category.actions.push_back(std::move(action));
        }
    return category;
}

} // namespace calvento::platform
