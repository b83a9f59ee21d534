/*
 * Builds each outgoing message by appending JSON pieces to one string. Answers and rejections
 * share appendHead(), which leaves the object open for the caller to add a result or error and
 * close it. Strings and values pass through the json serializer, except a result that arrives
 * already written.
 */
#include "bridge/Wire.h"

#include "base/Json.h"

namespace calvento::wire {

namespace {

void appendHead(std::string& out, std::string_view id, bool keep)
{
    out += "{\"type\":\"answer\",\"id\":";
    json::serializeStringTo(out, id);
    out += keep ? ",\"keep\":true" : ",\"keep\":false";
}

} // namespace

std::string answerMessage(std::string_view id, bool keep, const Value* result)
{
    std::string out;
    appendHead(out, id, keep);
    // A null pointer leaves the key out; a pointer to a null Value still writes "result":null.
    if (result) {
        out += ",\"result\":";
        json::serializeTo(out, *result);
    }
    out += '}';
    return out;
}

std::string answerMessageWithJson(std::string_view id, bool keep, std::string_view resultJson)
{
    std::string out;
    // The fixed text and the id's quotes take at most 48 bytes, so 64 leaves some room for escapes
    // in the id.
    out.reserve(resultJson.size() + id.size() + 64);
    appendHead(out, id, keep);
    out += ",\"result\":";
    // Copied as it stands, so it must be one complete JSON value or the whole message becomes
    // unreadable.
    out += resultJson;
    out += '}';
    return out;
}

std::string rejectionMessage(std::string_view id, std::string_view message, const std::optional<std::string>& code,
    const std::optional<Value>& cause, const std::optional<Value>& data)
{
    std::string out;
    appendHead(out, id, false);
    out += ",\"error\":{\"message\":";
    json::serializeStringTo(out, message);
    if (code) {
        out += ",\"code\":";
        json::serializeStringTo(out, *code);
    }
    if (data) {
        out += ",\"data\":";
        json::serializeTo(out, *data);
    }
    if (cause) {
        out += ",\"cause\":";
        json::serializeTo(out, *cause);
    }
    out += "}}";
    return out;
}

std::string eventMessage(std::string_view service, std::string_view event, const Object* data)
{
    std::string out = "{\"type\":\"event\",\"service\":";
    json::serializeStringTo(out, service);
    out += ",\"event\":";
    json::serializeStringTo(out, event);
    if (data) {
        out += ",\"data\":";
        json::serializeTo(out, *data);
    }
    out += '}';
    return out;
}

} // namespace calvento::wire
