#include "base/Json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <simdjson.h>

namespace calvento::json {

namespace dom = simdjson::dom;

namespace {

constexpr size_t kMaxDepth = 512;

Error parseError(std::string_view what)
{
    return Error { "json", 0, "Malformed JSON: " + std::string(what) };
}

// simdjson's DOM parser picks the fastest kernel for the running CPU; its
// strings are unescaped once into the parser's buffer and copied once more
// into the Value.
class Reader {
public:
    explicit Reader(Dates dates) : m_dates(dates) { }

    Result<Value> read(dom::element element, size_t depth)
    {
        if (depth > kMaxDepth)
            return parseError("nesting too deep");
        switch (element.type()) {
        case dom::element_type::NULL_VALUE:
            return Value(nullptr);
        case dom::element_type::BOOL:
            return Value(bool(element.get_bool().value_unsafe()));
        case dom::element_type::INT64:
            return Value(int64_t(element.get_int64().value_unsafe()));
        case dom::element_type::UINT64:
            return Value(double(element.get_uint64().value_unsafe()));
        case dom::element_type::DOUBLE:
            return Value(double(element.get_double().value_unsafe()));
        case dom::element_type::STRING: {
            std::string_view s = element.get_string().value_unsafe();
            return Value(std::string(s));
        }
        case dom::element_type::ARRAY: {
            dom::array arr = element.get_array().value_unsafe();
            Array out;
            out.reserve(arr.size());
            for (dom::element item : arr) {
                auto v = read(item, depth + 1);
                if (!v.ok())
                    return v.error();
                out.push_back(std::move(v.value()));
            }
            return Value(std::move(out));
        }
        case dom::element_type::OBJECT: {
            dom::object obj = element.get_object().value_unsafe();
            Object out;
            out.reserve(obj.size());
            for (dom::key_value_pair field : obj) {
                auto v = read(field.value, depth + 1);
                if (!v.ok())
                    return v.error();
                // A repeated key keeps the last value, as JavaScript does.
                if (out.contains(field.key))
                    out.set(std::string(field.key), std::move(v.value()));
                else
                    out.appendUnchecked(std::string(field.key), std::move(v.value()));
            }
            return tagged(std::move(out));
        }
        }
        return parseError("unknown value type");
    }

    Value tagged(Object object)
    {
        if (object.size() == 1 && object.begin()->first == kDateTag) {
            if (auto millis = object.begin()->second.asNumber(); millis && std::isfinite(*millis)) {
                auto date = Date::fromMillis(*millis);
                if (m_dates == Dates::Keep)
                    return Value(date);
                return Value(date.toIsoString());
            }
        }
        return Value(std::move(object));
    }

private:
    Dates m_dates;
};

} // namespace

namespace {

Result<Value> parseText(std::string_view text, Dates dates, bool padded)
{
    // One parser per thread: its buffers are reused from message to message.
    thread_local dom::parser parser;
    dom::element root;
    if (auto err = parser.parse(text.data(), text.size(), !padded).get(root))
        return parseError(simdjson::error_message(err));
    Reader reader(dates);
    auto result = reader.read(root, 0);
    // Keep a huge message's buffers from living on in an idle thread.
    if (text.size() > (64u << 20))
        parser = dom::parser();
    return result;
}

} // namespace

static_assert(kParsePadding >= simdjson::SIMDJSON_PADDING);

Result<Value> parse(std::string_view text, Dates dates) { return parseText(text, dates, false); }

Result<Value> parsePadded(std::string_view text, Dates dates) { return parseText(text, dates, true); }

namespace {

// 0: copy as is; 1: needs an escape.
constexpr std::array<uint8_t, 256> kEscapeTable = [] {
    std::array<uint8_t, 256> t {};
    for (int c = 0; c < 0x20; ++c)
        t[c] = 1;
    t['"'] = 1;
    t['\\'] = 1;
    return t;
}();

void appendNumber(std::string& out, double d)
{
    if (!std::isfinite(d)) {
        // JSON has no infinities or NaN; JavaScript's JSON.stringify writes null.
        out += "null";
        return;
    }
    // The shortest text that reads back as the same number, as JavaScript
    // writes it for the numbers JSON carries.
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    out.append(buf, size_t(end - buf));
}

} // namespace

void serializeStringTo(std::string& out, std::string_view text)
{
    // Room for the quotes, a few escapes and the message's closing braces, so
    // a large answer is not copied again for its last few bytes.
    if (text.size() > 4096)
        out.reserve(out.size() + text.size() + 64);
    out.push_back('"');
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const char* run = p;
        while (p < end && !kEscapeTable[uint8_t(*p)])
            ++p;
        out.append(run, size_t(p - run));
        if (p == end)
            break;
        char c = *p++;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default: {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(uint8_t(c)));
            out += buf;
        }
        }
    }
    out.push_back('"');
}

void serializeTo(std::string& out, const Value& value)
{
    switch (value.type()) {
    case Value::Type::Null: out += "null"; break;
    case Value::Type::Bool: out += *value.asBool() ? "true" : "false"; break;
    case Value::Type::Int: out += std::to_string(*value.asInt()); break;
    case Value::Type::Double: appendNumber(out, *value.asNumber()); break;
    case Value::Type::String: serializeStringTo(out, *value.asString()); break;
    case Value::Type::Date: serializeStringTo(out, value.asDate()->toIsoString()); break;
    case Value::Type::Array: {
        out.push_back('[');
        bool first = true;
        for (auto& v : *value.asArray()) {
            if (!first)
                out.push_back(',');
            first = false;
            serializeTo(out, v);
        }
        out.push_back(']');
        break;
    }
    case Value::Type::Object:
        serializeTo(out, *value.asObject());
        break;
    }
}

void serializeTo(std::string& out, const Object& object)
{
    out.push_back('{');
    bool first = true;
    for (auto& [k, v] : object) {
        if (!first)
            out.push_back(',');
        first = false;
        serializeStringTo(out, k);
        out.push_back(':');
        serializeTo(out, v);
    }
    out.push_back('}');
}

std::string serialize(const Value& value)
{
    std::string out;
    serializeTo(out, value);
    return out;
}

} // namespace calvento::json
