#pragma once

// The JSON-like value that service calls, answers and events carry: null,
// boolean, integer, floating number, string, array, object (key order kept)
// and date. Dates only exist natively; on the wire they travel as text or as
// the tagged form the web half sends.

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace calvento {

class Value;
struct ObjectInit;

// A moment in time with millisecond-or-better precision, as JavaScript's Date
// and the platform's dates carry it.
struct Date {
    using Clock = std::chrono::system_clock;
    Clock::time_point time {};

    static Date fromMillis(double millisSince1970);
    static Date fromSeconds(double secondsSince1970);
    double millisSince1970() const;
    double secondsSince1970() const;

    // RFC 3339 / ISO 8601 in UTC: "2026-12-20T19:32:39Z", with ".123" only
    // when the moment has a millisecond part.
    std::string toIsoString() const;
    // Whole seconds always: "2026-12-20T19:32:39Z".
    std::string toIsoStringWholeSeconds() const;
    // Accepts what JavaScript's toISOString and RFC 3339 produce.
    static std::optional<Date> parseIso(std::string_view text);

    friend bool operator==(const Date&, const Date&) = default;
    friend auto operator<=>(const Date&, const Date&) = default;
};

using Array = std::vector<Value>;

// An object that keeps its keys in insertion order. Lookups are linear, which
// is the fastest choice for the handful of keys that options objects hold.
class Object {
public:
    using Entry = std::pair<std::string, Value>;

    Object() = default;
    // Object { { "key", value }, ... }: the values are taken over, not copied.
    Object(std::initializer_list<ObjectInit> entries);

    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    // Replaces an existing key in place (keeping its position) or appends.
    Value& set(std::string key, Value value);
    bool erase(std::string_view key);

    // Defined below Value: clang instantiates the entries' pair in a body
    // here, while Value is still incomplete.
    using const_iterator = std::vector<Entry>::const_iterator;
    using iterator = std::vector<Entry>::iterator;
    size_t size() const;
    bool empty() const;
    const_iterator begin() const;
    const_iterator end() const;
    iterator begin();
    iterator end();
    void reserve(size_t n);
    // Appends without looking for a duplicate; for parsers that know better.
    void appendUnchecked(std::string key, Value value);
    // The same with a null value, returned for the parser to fill in place.
    Value& appendUnchecked(std::string key);

    // Typed readers: a value of another JSON type reads as absent.
    std::optional<std::string_view> getString(std::string_view key) const;
    std::string getString(std::string_view key, std::string_view fallback) const;
    std::optional<int64_t> getInt(std::string_view key) const;
    int64_t getInt(std::string_view key, int64_t fallback) const;
    std::optional<double> getNumber(std::string_view key) const;
    double getNumber(std::string_view key, double fallback) const;
    std::optional<bool> getBool(std::string_view key) const;
    bool getBool(std::string_view key, bool fallback) const;
    const Object* getObject(std::string_view key) const;
    const Array* getArray(std::string_view key) const;
    std::optional<Date> getDate(std::string_view key) const;

    friend bool operator==(const Object& a, const Object& b);

private:
    std::vector<Entry> m_entries;
};

class Value {
public:
    enum class Type { Null, Bool, Int, Double, String, Array, Object, Date };

    Value() = default;
    Value(std::nullptr_t) { }
    Value(bool b) : m_data(b) { }
    Value(int i) : m_data(int64_t(i)) { }
    Value(int64_t i) : m_data(i) { }
    Value(uint32_t i) : m_data(int64_t(i)) { }
    Value(double d) : m_data(d) { }
    Value(const char* s) : m_data(std::string(s)) { }
    Value(std::string s) : m_data(std::move(s)) { }
    Value(std::string_view s) : m_data(std::string(s)) { }
    Value(Array a) : m_data(std::move(a)) { }
    Value(Object o) : m_data(std::move(o)) { }
    Value(Date d) : m_data(d) { }

    Type type() const { return Type(m_data.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Bool; }
    bool isString() const { return type() == Type::String; }
    bool isArray() const { return type() == Type::Array; }
    bool isObject() const { return type() == Type::Object; }
    bool isDate() const { return type() == Type::Date; }
    bool isNumber() const { return type() == Type::Int || type() == Type::Double; }

    // Typed reads. asInt() yields a double only when it has no fraction and
    // fits in 64 bits; asNumber() yields integers too.
    std::optional<bool> asBool() const;
    std::optional<int64_t> asInt() const;
    std::optional<double> asNumber() const;
    const std::string* asString() const { return std::get_if<std::string>(&m_data); }
    std::string* asString() { return std::get_if<std::string>(&m_data); }
    const Array* asArray() const { return std::get_if<Array>(&m_data); }
    Array* asArray() { return std::get_if<Array>(&m_data); }
    const calvento::Object* asObject() const { return std::get_if<calvento::Object>(&m_data); }
    calvento::Object* asObject() { return std::get_if<calvento::Object>(&m_data); }
    std::optional<calvento::Date> asDate() const;

    // Dates replaced by their ISO text, recursively: what a service that does
    // not keep dates sees.
    Value withDatesAsText() const;

    // The value becomes one of that type, made in place, and is returned:
    // for a parser, which fills values where they stand instead of moving
    // each up through every level of nesting.
    std::string& makeString(std::string_view s) { return m_data.emplace<std::string>(s); }
    Array& makeArray() { return m_data.emplace<Array>(); }
    calvento::Object& makeObject() { return m_data.emplace<calvento::Object>(); }

    friend bool operator==(const Value& a, const Value& b) { return a.m_data == b.m_data; }

private:
    std::variant<std::nullptr_t, bool, int64_t, double, std::string, Array, calvento::Object, calvento::Date> m_data { nullptr };
};

// One entry of an Object written in braces. An initializer list hands out its
// elements as const; the members are mutable so that the Object can move a
// large value out of one instead of copying it.
struct ObjectInit {
    ObjectInit(std::string k, Value v) : key(std::move(k)), value(std::move(v)) { }
    mutable std::string key;
    mutable Value value;
};

inline size_t Object::size() const { return m_entries.size(); }
inline bool Object::empty() const { return m_entries.empty(); }
inline Object::const_iterator Object::begin() const { return m_entries.begin(); }
inline Object::const_iterator Object::end() const { return m_entries.end(); }
inline Object::iterator Object::begin() { return m_entries.begin(); }
inline Object::iterator Object::end() { return m_entries.end(); }
inline void Object::reserve(size_t n) { m_entries.reserve(n); }

inline bool operator==(const Object& a, const Object& b) { return a.m_entries == b.m_entries; }

} // namespace calvento
