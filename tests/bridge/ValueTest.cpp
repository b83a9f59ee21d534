/*
 * Checks the value types that cross the bridge and the text forms they are read from and written
 * to: JSON, ISO dates, Base64 and hex colours. Much of it compares two routes to one result, such
 * as parse against parseKeepingString or parsePadded, so that a faster route cannot drift from the
 * plain one. The other tests fix edge cases in tables: numbers out of range, broken escapes,
 * repeated keys and text that ends early. The tests share no state, only the small parseObject
 * helper.
 */
#include "bridge/Color.h"
#include "base/Base64.h"
#include "base/Json.h"
#include "base/Value.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

using namespace calvento;

namespace {

// A text that does not parse is recorded as a failure, and an empty Object comes back, so the
// calling test goes on without touching a missing value. A text whose top level is no object also
// gives an empty Object, but without a failure of its own.
Object parseObject(std::string_view text)
{
    auto v = json::parse(text);
    EXPECT_TRUE(v.ok()) << text;
    return v.ok() && v->isObject() ? *v->asObject() : Object();
}

} // namespace

TEST(Value, TypedAccessorsReadOtherTypesAsAbsent)
{
    auto o = parseObject(R"({"s":"text","i":5,"f":2.5,"whole":4.0,"b":true,"n":null,"a":[1],"o":{"k":1},"big":1e300})");
    struct Case {
        const char* key;
        // One flag for each typed accessor: whether it is expected to find a value under the key.
        bool string, integer, number, boolean, object, array;
    };
    // A number may answer to two accessors: 4.0 has no fraction and reads as an integer as well,
    // while 2.5 and 1e300 read only as numbers. A null is absent to all six, just like a key that
    // does not exist.
    const Case cases[] = {
        { "s", true, false, false, false, false, false },
        { "i", false, true, true, false, false, false },
        { "f", false, false, true, false, false, false }, // a fraction is not an integer
        { "whole", false, true, true, false, false, false },
        { "b", false, false, false, true, false, false },
        { "n", false, false, false, false, false, false },
        { "a", false, false, false, false, false, true },
        { "o", false, false, false, false, true, false },
        { "big", false, false, true, false, false, false }, // does not fit 64 bits
        { "missing", false, false, false, false, false, false },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(o.getString(c.key).has_value(), c.string);
        EXPECT_EQ(o.getInt(c.key).has_value(), c.integer);
        EXPECT_EQ(o.getNumber(c.key).has_value(), c.number);
        EXPECT_EQ(o.getBool(c.key).has_value(), c.boolean);
        // Objects and arrays come back as pointers, null when absent, where the scalar accessors
        // return optionals.
        EXPECT_EQ(o.getObject(c.key) != nullptr, c.object);
        EXPECT_EQ(o.getArray(c.key) != nullptr, c.array);
    }
    // The fallback applies when the key exists with another type, not just when it is missing: "i"
    // holds 5, yet asking for a string gives "fallback".
    EXPECT_EQ(o.getString("i", "fallback"), "fallback");
    EXPECT_EQ(o.getInt("f", -1), -1);
    EXPECT_EQ(o.getNumber("i", 0), 5.0);
    EXPECT_EQ(o.getBool("s", true), true);
}

TEST(Value, ObjectKeepsKeyOrderAndReplacesInPlace)
{
    auto o = parseObject(R"({"z":1,"a":2,"m":3})");
    // An existing key keeps its place, so "a" stays second with its new value, while the new key
    // "b" goes to the end.
    o.set("a", 20);
    o.set("b", 4);
    std::vector<std::string> keys;
    for (auto& [k, v] : o)
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string> { "z", "a", "m", "b" }));
    EXPECT_EQ(json::serialize(Value(o)), R"({"z":1,"a":20,"m":3,"b":4})");
}

// A large answer is written Object { { "data", std::move(text) } }; the text
// must be taken over, not copied (a copy once cost every chunk of a read).
TEST(Value, ObjectInBracesTakesItsValuesOver)
{
    // The text has to be large for the address to prove anything: a very short string may be
    // stored inside the string object itself, and its characters would then change address even
    // when moved.
    std::string text(1 << 20, 'b');
    const char* buffer = text.data();
    Array list { Value(std::string(1 << 16, 'c')) };
    // The address is taken before the move. Finding the same element there afterwards shows that
    // the list's storage was taken over and not rebuilt element by element.
    const Value* first = &list.front();
    Object object { { "data", std::move(text) }, { "list", std::move(list) }, { "n", int64_t(3) } };
    ASSERT_TRUE(object.getString("data"));
    // This also depends on getString returning a view of the stored text; a copy would have
    // another address.
    EXPECT_EQ(object.getString("data")->data(), buffer);
    ASSERT_TRUE(object.getArray("list"));
    EXPECT_EQ(&object.getArray("list")->front(), first);
    EXPECT_EQ(object.getInt("n"), 3);
}

TEST(Json, RoundTripsEscapesUnicodeAndNumbers)
{
    const char* text = R"({"s":"a\"b\\c\n\u00e9\ud83d\ude00\u0001","n":-12,"d":0.1,"e":1e-7,"t":true,"x":null,"a":[[],{}]})";
    auto v = json::parse(text);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(*v->asObject()->getString("s"), "a\"b\\c\n\xC3\xA9\xF0\x9F\x98\x80\x01");
    auto again = json::parse(json::serialize(*v));
    ASSERT_TRUE(again.ok());
    // The values are compared, not the texts, so the serializer may spell 1e-7 or an escape
    // differently from the input.
    EXPECT_EQ(*again, *v);
}

// A text past 64 MB (a large payload) is read by the shell's own reader:
// the same values, the same refusals, whatever sits where in it.
TEST(Json, AVeryLargeTextReadsAsASmallOneDoes)
{
    // 65 MB, just past the 64 MB mark at which the other reader takes over.
    const std::string filler(65u << 20, 'A');
    // In turn: nothing, an escaped quote, escapes including a surrogate pair, a raw two-byte
    // character, and a plain letter.
    const char* middles[] = { "", "\\\"", "\\n\\u00e9\\ud83d\\ude00", "\xC3\xA9", "x" };
    // The special part sits at the very start of the string, on both sides of 16 bytes in, and
    // three bytes before the end of the filler.
    for (size_t at : { size_t(0), size_t(1), size_t(15), size_t(16), size_t(17), filler.size() - 3 }) {
        for (const char* middle : middles) {
            std::string small = std::string(R"({"n":-12,"d":0.5,"a":[true,null],"s":")") + "AB" + middle + "CD" + "\"}";
            std::string large = std::string(R"({"n":-12,"d":0.5,"a":[true,null],"s":")") + filler.substr(0, at) + "AB" + middle
                + "CD" + filler.substr(at) + "\"}";
            auto a = json::parse(small), b = json::parse(large);
            ASSERT_TRUE(a.ok()) << small;
            ASSERT_TRUE(b.ok()) << at << " " << middle << ": " << b.error().description;
            // The expected string is built from what the small text gave for the same middle part,
            // so the two readers are checked against each other.
            auto expected = filler.substr(0, at) + std::string(*a->asObject()->getString("s")) + filler.substr(at);
            EXPECT_EQ(*b->asObject()->getString("s"), expected) << at << " " << middle;
            EXPECT_EQ(b->asObject()->getInt("n"), -12);
            EXPECT_EQ(json::serialize(*b->asObject()->find("a")), "[true,null]");
        }
    }
    // A byte that is not UTF-8, a raw control character and an unknown escape. Each comes after
    // all the filler, so the reader has to go on checking to the end of the string.
    for (const char* bad : { "\xFF", "\x01", "\\x" }) {
        std::string large = "{\"s\":\"" + filler + bad + "\"}";
        EXPECT_FALSE(json::parse(large).ok()) << bad;
    }
    EXPECT_FALSE(json::parse("{\"s\":\"" + filler).ok()) << "unterminated";
}

// A method's large string option stays where the text holds it; the rest
// of the object, and every text that does not read, come out as parse
// makes them.
TEST(Json, KeepsALargePlainStringWhereTheTextHoldsIt)
{
    constexpr size_t least = 65536;
    // Seven characters over the threshold, so substr can cut it to exactly the threshold and to
    // one below.
    const std::string big(least + 7, 'Q');
    auto data = [](std::string_view text) { return R"({"data":")" + std::string(text) + R"("})"; };
    struct Case {
        std::string text;
        // The string expected to stay in the text; nullopt means the member is read into the
        // object in the ordinary way.
        std::optional<std::string> kept;
    };
    // The threshold is inclusive: 65,536 characters are kept in place and 65,535 are not. With a
    // repeated key the last member decides: a large string followed by 5 keeps nothing, and 5
    // followed by a large string keeps the string. Escapes and non-ASCII bytes rule a string out,
    // as do another key, a differently cased key and any place below the outermost object.
    const Case cases[] = {
        { R"({"path":"a/b","data":")" + big + R"(","n":1,"r":true})", big },
        { R"( { "data" : ")" + big + R"(" } )", big },
        { data(big.substr(0, least)), big.substr(0, least) },
        { data(big.substr(0, least - 1)), std::nullopt }, // too short to be worth it
        { data(big + "\\/"), std::nullopt }, // an escape: read (and unescaped) as any string
        { data(big + "\\u0000"), std::nullopt },
        { data(big + "\\ud83d"), std::nullopt }, // a lone surrogate
        { data(big + "\xC3\xA9"), std::nullopt }, // not ASCII
        { R"({"data":")" + big + R"(","data":5})", std::nullopt }, // the later member replaces it
        { R"({"data":5,"data":")" + big + R"("})", big },
        { R"({"data":")" + big + R"(","data":")" + big + R"(R"})", big + "R" },
        { R"({"o":{"data":")" + big + R"("}})", std::nullopt }, // not the outermost object's
        { R"({"DATA":")" + big + R"("})", std::nullopt },
        { R"({"x":"data","y":")" + big + R"("})", std::nullopt },
        { R"({"data":[")" + big + R"("]})", std::nullopt },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40) + "..." + c.text.substr(c.text.size() - 20));
        auto whole = json::parse(c.text);
        ASSERT_TRUE(whole.ok()) << whole.error().description;
        std::optional<std::string_view> kept;
        auto read = json::parseKeepingString(c.text, "data", least, kept);
        ASSERT_TRUE(read.ok()) << read.error().description;
        ASSERT_EQ(kept.has_value(), c.kept.has_value());
        Object expected = *whole->asObject();
        Object got = *read->asObject();
        if (kept) {
            EXPECT_EQ(*kept, *c.kept);
            // The kept view must lie within the caller's text. Nothing was copied, so the text has
            // to outlive the view.
            EXPECT_GE(kept->data(), c.text.data());
            EXPECT_LE(kept->data() + kept->size(), c.text.data() + c.text.size());
            // A kept member is left out of the object, so a caller that looks only there would
            // miss it. Putting it back makes the two results comparable.
            EXPECT_FALSE(got.contains("data"));
            got.set("data", std::string(*kept));
        }
        // Equal sizes together with each expected key found mean equal contents. The order is
        // deliberately not compared, as the member put back goes to the end.
        EXPECT_EQ(got.size(), expected.size());
        for (auto& [key, value] : expected)
            EXPECT_EQ(got.find(key) ? *got.find(key) : Value("<missing>"), value) << key;
    }
    // The large string itself is complete in most of these and the fault comes after it, so a
    // reader may already have picked it out by the time it fails.
    const std::string bad[] = {
        data(big + std::string(1, '\0')),
        data(big + "\x01"),
        R"({"data":")" + big,
        R"({"data":")" + big + R"(" "n":1})",
        R"({"data":")" + big + R"(",})",
        data(big) + " x",
        R"({"data":")" + big + R"(","s":"\ud83"})",
    };
    for (auto& text : bad) {
        SCOPED_TRACE(text.substr(text.size() - 20));
        auto whole = json::parse(text);
        std::optional<std::string_view> kept;
        auto read = json::parseKeepingString(text, "data", least, kept);
        EXPECT_FALSE(whole.ok());
        EXPECT_FALSE(read.ok());
        // A failed read must leave no view behind, even where the string had been read without
        // trouble.
        EXPECT_FALSE(kept);
    }
}

TEST(Json, RejectsMalformedText)
{
    for (const char* bad : { "", "{", "{\"a\":}", "[1,]", "{\"a\":1} x", "\"\\x\"", "nul", "{\"a\":\"\xff\"}" }) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(json::parse(bad).ok());
    }
    // Any JSON value may stand at the top, not just an object or array, and blanks around it are
    // accepted.
    for (const char* good : { "1", "\"s\"", "null", "[]", " {} " }) {
        SCOPED_TRACE(good);
        EXPECT_TRUE(json::parse(good).ok());
    }
}

// A repeated key keeps its first place and its last value, as JavaScript
// does, also when the value it replaces is a date; nesting past the limit is
// refused.
TEST(Json, RepeatedKeysAndDeepNesting)
{
    // Both directions of replacement are covered: in the first inner object a date gives way to
    // "x", and in the second "x" gives way to a date. Outside, "a" keeps its place at the front
    // but takes the value "last".
    auto v = json::parse(R"({"a":1,"b":[{"c":{"$date":0},"c":"x"},{"c":"x","c":{"$date":0}}],"a":"last"})");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(json::serialize(*v), R"({"a":"last","b":[{"c":"x"},{"c":"1970-01-01T00:00:00Z"}]})");
    EXPECT_TRUE(json::parse(std::string(500, '[') + std::string(500, ']')).ok());
    // Together with the 500 levels accepted above, this puts the limit somewhere from 500 to 599
    // levels.
    auto deep = json::parse(std::string(600, '[') + std::string(600, ']'));
    ASSERT_FALSE(deep.ok());
    EXPECT_NE(deep.error().description.find("too deep"), std::string::npos) << deep.error().description;
}

// What JSON.stringify writes is read, however the fast parser feels about it.
TEST(Json, ReadsHugeIntegersAsDoublesAndLoneSurrogatesAsReplacement)
{
    struct Case {
        const char* text;
        Value expected;
    };
    const Case cases[] = {
        { R"({"n":100000000000000000000})", Object { { "n", 1e20 } } },
        { R"({"n":-170000000000000000000})", Object { { "n", -1.7e20 } } },
        { R"({"n":18446744073709551616})", Object { { "n", 18446744073709551616.0 } } },
        { R"({"n":18446744073709551615})", Object { { "n", 18446744073709551615.0 } } },
        { R"({"s":"\ud83d"})", Object { { "s", "\xEF\xBF\xBD" } } },
        { R"({"s":"a\ude00b"})", Object { { "s", "a\xEF\xBF\xBD" "b" } } },
        { R"({"s":"\ud83d\ud83d\ude00"})", Object { { "s", "\xEF\xBF\xBD\xF0\x9F\x98\x80" } } },
        { R"({"s":"\ud83dx","n":1e20,"d":{"$date":0}})",
            Object { { "s", "\xEF\xBF\xBDx" }, { "n", 1e20 }, { "d", Date::fromMillis(0) } } },
        { R"([1e20, "\udfff", {"a": [18446744073709551617]}])",
            Array { 1e20, "\xEF\xBF\xBD", Object { { "a", Array { 18446744073709551617.0 } } } } },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto v = json::parse(c.text);
        ASSERT_TRUE(v.ok()) << v.error().description;
        EXPECT_EQ(*v, c.expected);
    }
    // Still refused: nesting past the limit, broken text and escapes, numbers JSON has no value for.
    std::string deep = std::string(600, '[') + "1e20" + std::string(600, ']');
    // Several of these hold a huge integer or a lone surrogate next to the real fault, so
    // tolerating the one must not let the other through. 1e999 is beyond the range of a double and
    // is refused, not turned into infinity.
    for (std::string bad : { deep, std::string(R"({"n":1e999})"), std::string(R"({"s":"\ud83"})"),
             std::string(R"({"n":100000000000000000000,})"), std::string("{\"s\":\"\\ud83d\xff\"}") }) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(json::parse(bad).ok());
    }
}

TEST(Json, FindsAMemberStringInTextThatIsNotJson)
{
    struct Case {
        const char* text;
        std::optional<std::string> id;
    };
    // The text is read only as far as needed: "k.8" is found although the rest breaks off inside
    // nested arrays. An "id" inside "options" is passed over for the outer one, and the comma and
    // brace within "a\"b,}" must not be taken for structure. A missing comma before the key, a
    // value that is no string, or an array at the top gives nothing.
    const Case cases[] = {
        { R"({"type":"call","id":"7","options":{"n":1e999}})", "7" },
        { R"({"type":"call","id":"k.8","options":{"deep":[[[[[)", "k.8" },
        { R"({"options":{"id":"inner","x":[1,{"id":"no"}]},"s":"a\"b,}","id":"outer"})", "outer" },
        { R"( { "\u0069d" : "esc\u0061ped" } )", "escaped" },
        { R"({"id":7})", std::nullopt },
        { R"({"type":"call" "id":"9"})", std::nullopt },
        { R"(["id","9"])", std::nullopt },
        { R"({"x":"unterminated)", std::nullopt },
        { "", std::nullopt },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(json::memberString(c.text, "id"), c.id);
    }
}

// Text parsed in place must end where its view ends, whatever follows it in
// the buffer.
TEST(Json, PaddedTextEndsAtItsViewNotAtTheBuffer)
{
    struct Case {
        const char* text;
        const char* after;
        bool ok;
    };
    // The second and third cases would be complete if the reader went on into the following bytes,
    // so they have to fail. In the first and last, the bytes that follow would spoil a text that
    // is complete by itself.
    for (auto [text, after, ok] : { Case { "{\"a\":[1,\"x\"]}", ",\"b\":2}", true }, Case { "{\"a\":1", "}", false },
             Case { "\"abc", "\"", false }, Case { "[1,2]", " garbage", true } }) {
        SCOPED_TRACE(text);
        std::string buffer = std::string(text) + after;
        // parsePadded needs kParsePadding readable bytes after the text. Filling them with closing
        // braces, not zeros, means that a reader running past the view finds something that looks
        // like JSON.
        buffer.resize(buffer.size() + json::kParsePadding, '}');
        auto padded = json::parsePadded(std::string_view(buffer.data(), std::strlen(text)));
        auto copied = json::parse(text);
        ASSERT_EQ(padded.ok(), ok);
        ASSERT_EQ(copied.ok(), ok);
        if (ok) {
            EXPECT_EQ(json::serialize(*padded), json::serialize(*copied));
        }
    }
}

TEST(Json, TaggedDatesAreKeptOrTurnedIntoText)
{
    // Milliseconds since 1970. The value -1e13 lies about 317 years before 1970, and "notADate"
    // has the right key with a string in it; both must remain ordinary objects.
    const char* text = R"({"at":{"$date":1798761600123},"nested":[{"$date":0}],"notADate":{"$date":"x"},)"
                       R"("past":{"$date":-1e13},"far":{"$date":1e300},"huge":{"$date":4100000000000000000000}})";
    auto kept = json::parse(text, json::Dates::Keep);
    ASSERT_TRUE(kept.ok());
    auto at = kept->asObject()->getDate("at");
    ASSERT_TRUE(at.has_value());
    EXPECT_DOUBLE_EQ(at->millisSince1970(), 1798761600123.0);
    EXPECT_TRUE(kept->asObject()->getArray("nested")->at(0).isDate());
    // Past what the native clock can hold: left as objects, never overflowed.
    for (const char* key : { "notADate", "past", "far", "huge" })
        EXPECT_TRUE(kept->asObject()->getObject(key) != nullptr) << key;

    auto text_ = json::parse(text, json::Dates::AsText);
    ASSERT_TRUE(text_.ok());
    // The fraction is written only when there is one: .123 appears here, while the date at 0 below
    // has none.
    EXPECT_EQ(*text_->asObject()->getString("at"), "2027-01-01T00:00:00.123Z");
    EXPECT_EQ(*text_->asObject()->getArray("nested")->at(0).asString(), "1970-01-01T00:00:00Z");
    // Native dates always leave as text.
    EXPECT_EQ(json::serialize(Value(Date::fromSeconds(1798761600))), "\"2027-01-01T00:00:00Z\"");
}

TEST(Date, ParsesIsoForms)
{
    EXPECT_EQ(Date::parseIso("2027-01-01T00:00:00Z")->secondsSince1970(), 1798761600.0);
    // The offset is subtracted: 01:30 at +01:30 is midnight UTC, the same instant as the line
    // above.
    EXPECT_EQ(Date::parseIso("2027-01-01T01:30:00+01:30")->secondsSince1970(), 1798761600.0);
    EXPECT_DOUBLE_EQ(Date::parseIso("2027-01-01T00:00:00.250Z")->millisSince1970(), 1798761600250.0);
    // A date without a time is refused, not taken as midnight.
    EXPECT_FALSE(Date::parseIso("2027-01-01").has_value());
    EXPECT_FALSE(Date::parseIso("yesterday").has_value());
    // The 999 ms are cut off; rounding to the nearest second would give 00:00:01.
    EXPECT_EQ(Date::fromMillis(1798761600999).toIsoStringWholeSeconds(), "2027-01-01T00:00:00Z");
    // Whole milliseconds and seconds read back exactly.
    for (double ms : { 1798761600678.0, 1.0, -1.0, 1734723159123.0 })
        EXPECT_EQ(Date::fromMillis(ms).millisSince1970(), ms);
    // The fraction .678 has no exact binary form, so the conversion to milliseconds must still
    // arrive at the exact whole number.
    EXPECT_EQ(Date::fromSeconds(1798761600.678).millisSince1970(), 1798761600678.0);
}

TEST(Date, WholeSecondTextAcrossTheCalendar)
{
    // Rounding down matters before 1970: -0.5 belongs to the last second of 1969, while cutting
    // towards zero would give 1970. The 1900 and 2000 rows check the leap rule, as 1900 has no 29
    // February and 2000 has one.
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {
        { 0, "1970-01-01T00:00:00Z" },
        { -0.5, "1969-12-31T23:59:59Z" }, // whole seconds round down
        { -5364662400, "1800-01-01T00:00:00Z" },
        { -2203846155, "1900-03-01T12:30:45Z" },
        { 951782400, "2000-02-29T00:00:00Z" },
        { 1798761599.999, "2026-12-31T23:59:59Z" },
        { 9214646400, "2262-01-01T00:00:00Z" },
    };
    for (auto& c : cases)
        EXPECT_EQ(Date::fromSeconds(c.seconds).toIsoStringWholeSeconds(), c.text) << c.seconds;
}

TEST(Base64, EncodesAndDecodesStrictly)
{
    struct Case {
        std::string bytes, text;
    };
    // One leftover byte gives two padding signs, two give one, and three give none. The last case
    // states its length, because the zero byte would otherwise end the string after two bytes.
    const Case cases[] = { { "", "" }, { "f", "Zg==" }, { "fo", "Zm8=" }, { "foo", "Zm9v" }, { "foob", "Zm9vYg==" },
        { std::string("\xff\xfe\x00", 3), "//4A" } };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base64::encode(c.bytes), c.text);
        auto decoded = base64::decode(c.text);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.bytes);
    }
    // Missing or excess padding, white space, the URL-safe "-", padding at the front and two
    // encoded texts run together are all refused.
    for (const char* bad : { "Zg", "Zg=", "Z===", "Zm9v\n", "Zm 9", "Zm9-", "=Zm9", "Zg==Zg==" }) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(base64::decode(bad).has_value());
    }
    // Parameters such as the charset may stand before ";base64". Without that marker the data is
    // refused, as the next check shows, since it is then not Base64 at all.
    auto fromDataUrl = base64::decodeBase64OrDataUrl("data:text/plain;charset=utf-8;base64,aGk=");
    ASSERT_TRUE(fromDataUrl.has_value());
    EXPECT_EQ(std::string(fromDataUrl->begin(), fromDataUrl->end()), "hi");
    EXPECT_FALSE(base64::decodeBase64OrDataUrl("data:text/plain,hi").has_value());
    EXPECT_FALSE(base64::decodeBase64OrDataUrl("data:;base64,!!!!").has_value());
}

TEST(Color, ParsesTheThreeHexForms)
{
    // Each pair of digits is divided by 255: 12, 3D and 56 in hex are 18, 61 and 86. Six digits
    // carry no alpha, which then becomes 1.
    EXPECT_EQ(parseHexColor("#123D56"), (Color { 18 / 255.0, 61 / 255.0, 86 / 255.0, 1.0 }));
    EXPECT_EQ(parseHexColor("123d56"), parseHexColor("#123D56"));
    EXPECT_EQ(parseHexColor("#fff"), (Color { 1, 1, 1, 1 }));
    // With eight digits the last pair is the alpha, so 80 in hex gives 128 / 255.
    EXPECT_EQ(parseHexColor("#00000080")->alpha, 128 / 255.0);
    // Only 3, 6 and 8 digits are accepted, so the four-digit form is refused too. The leading #
    // may be left out but not doubled.
    for (const char* bad : { "", "#", "#12", "#1234", "#12345", "#1234567", "#GGGGGG", "red", "##123456" }) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseHexColor(bad).has_value());
    }
}
