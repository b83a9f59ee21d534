#include "base/Json.h"

#include "base/HugePages.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <simdjson.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace calvento::json {

namespace dom = simdjson::dom;

namespace {

// The outermost value counts as depth 0, so a value at depth 512 is still read and one at 513 is
// refused. Both readers recurse once per level, so this also bounds the stack they use.
constexpr size_t kMaxDepth = 512;

// Parsing failures leave through here, so they share one domain and one prefix.
Error parseError(std::string_view what)
{
    return Error { "json", 0, "Malformed JSON: " + std::string(what) };
}

// simdjson's DOM parser picks the fastest kernel for the running CPU; its
// strings are unescaped once into the parser's buffer and copied once more
// into the Value. Values are filled where they will stay: returned by value,
// each was moved once more per level of nesting, and a short string's
// characters copied each time (a fifth of reading a large call).
class Reader {
public:
    explicit Reader(Dates dates) : m_dates(dates) { }

    // `depth` is how deep the text already sits in a larger document.
    Result<Value> read(dom::element element, size_t depth)
    {
        Value out;
        if (auto error = read(element, depth, out))
            return std::move(*error);
        return out;
    }

    // Lets TextReader apply the date rule to an object it has built itself. Without it, the same
    // text could give a date on one path and a plain object on the other.
    Value tagged(Object object)
    {
        Value value(std::move(object));
        tag(value);
        return value;
    }

    // Fills `out` in place and returns an error only on failure. After an error `out` may be
    // partly filled, so the caller has to discard it, as the overload above does.
    std::optional<Error> read(dom::element element, size_t depth, Value& out)
    {
        if (depth > kMaxDepth)
            return parseError("nesting too deep");
        // Each case asks only for the type just reported, which is why the unchecked
        // value_unsafe() is enough.
        switch (element.type()) {
        case dom::element_type::NULL_VALUE:
            out = Value(nullptr);
            return std::nullopt;
        case dom::element_type::BOOL:
            out = Value(bool(element.get_bool().value_unsafe()));
            return std::nullopt;
        case dom::element_type::INT64:
            out = Value(int64_t(element.get_int64().value_unsafe()));
            return std::nullopt;
        case dom::element_type::UINT64:
            // simdjson reports this type only for integers above the int64 range. As a double the
            // value may be rounded: 18446744073709551615 becomes 18446744073709551616.
            out = Value(double(element.get_uint64().value_unsafe()));
            return std::nullopt;
        case dom::element_type::DOUBLE:
            out = Value(double(element.get_double().value_unsafe()));
            return std::nullopt;
        case dom::element_type::STRING:
            out.makeString(element.get_string().value_unsafe());
            return std::nullopt;
        case dom::element_type::ARRAY: {
            dom::array arr = element.get_array().value_unsafe();
            auto& array = out.makeArray();
            array.resize(arr.size());
            size_t i = 0;
            for (dom::element item : arr)
                if (auto error = read(item, depth + 1, array[i++]))
                    return error;
            return std::nullopt;
        }
        case dom::element_type::OBJECT: {
            dom::object obj = element.get_object().value_unsafe();
            auto& object = out.makeObject();
            object.reserve(obj.size());
            for (dom::key_value_pair field : obj) {
                // A repeated key keeps the last value, as JavaScript does.
                if (object.contains(field.key)) {
                    // The new value is read aside and replaces the earlier one only once it is
                    // complete.
                    Value value;
                    if (auto error = read(field.value, depth + 1, value))
                        return error;
                    object.set(std::string(field.key), std::move(value));
                    continue;
                }
                // The key was just found to be absent, so the member is appended and its value is
                // read straight into its place.
                if (auto error = read(field.value, depth + 1, object.appendUnchecked(std::string(field.key))))
                    return error;
            }
            // This runs after the members are read, since the rule looks at the finished object:
            // exactly one member, with the tag as its key and a number as its value.
            tag(out);
            return std::nullopt;
        }
        }
        return parseError("unknown value type");
    }

    // An object that is a tagged date becomes the date.
    void tag(Value& value)
    {
        // A moment the native clock cannot hold (JavaScript's reach far
        // beyond its few hundred years) stays the object it came as.
        static const double kLargestMillis = double(
            std::chrono::duration_cast<std::chrono::milliseconds>(Date::Clock::duration::max()).count());
        // This reference points into `value`, so assigning to `value` below ends its life. The
        // milliseconds and the date are therefore copied out first, and `object` is not touched
        // afterwards.
        auto& object = *value.asObject();
        if (object.size() == 1 && object.begin()->first == kDateTag) {
            if (auto millis = object.begin()->second.asNumber(); millis && std::abs(*millis) < kLargestMillis) {
                auto date = Date::fromMillis(*millis);
                if (m_dates == Dates::Keep)
                    value = Value(date);
                else
                    value = Value(date.toIsoString());
            }
        }
    }

private:
    // With Keep a tagged date becomes a Date value; otherwise it becomes its ISO text.
    Dates m_dates;
};

} // namespace

namespace {

// Writes one code point as one to four bytes: the lead byte carries the top bits and each further
// byte carries six. U+FFFD gives 0xE0 | 0xF, 0x80 | 0x3F, 0x80 | 0x3D, which is EF BF BD.
// Surrogates are not checked here, so the caller replaces them first.
void appendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

constexpr uint32_t kReplacement = 0xFFFD;

// The length of the well-formed UTF-8 sequence at p, or 0.
size_t utf8Length(const unsigned char* p, const unsigned char* end)
{
    unsigned char c = p[0];
    // The lead byte's high bits give the length. A continuation byte or an invalid lead byte gives
    // 0, and so does a sequence cut off by the end of the text.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || size_t(end - p) < n)
        return 0;
    uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // The least code point each length may carry, indexed by length, which refuses overlong forms.
    // The bytes C0 80 decode to 0, below the 0x80 required of two bytes, so they are rejected.
    static constexpr uint32_t kLeast[] = { 0, 0, 0x80, 0x800, 0x10000 };
    if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

// simdjson refuses some text that JavaScript's JSON.stringify writes:
// integers of 2^64 and above (1e20 is written in plain digits) and lone
// surrogates (written as "\ud83d"). This reader runs only on text simdjson
// refused; it reads such integers as doubles and a lone surrogate as U+FFFD,
// and is strict about everything else.
// The first character at or after p that a plain run of a string cannot
// hold: '"', '\\', a control character or a byte of a multi-byte character.
const char* plainRunEnd(const char* p, const char* end)
{
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Signed: below 0x20 takes the bytes from 0x80 on as well.
        __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), _mm_cmplt_epi8(v, space));
        if (int mask = _mm_movemask_epi8(stop))
            return p + __builtin_ctz(unsigned(mask));
        p += 16;
    }
#endif
    while (p < end && *p != '"' && *p != '\\' && uint8_t(*p) >= 0x20 && uint8_t(*p) < 0x80)
        ++p;
    return p;
}

class TextReader {
public:
    TextReader(std::string_view text, Dates dates)
        : m_p(text.data())
        , m_end(text.data() + text.size())
        , m_tags(dates)
    {
    }

    // The string member `key` of the outermost object, when it is at least
    // `least` bytes of plain text, is left where it is (see parseKeepingString).
    void keepString(std::string_view key, size_t least)
    {
        m_keepKey = key;
        m_keepLeast = least;
        m_keeping = true;
    }
    std::optional<std::string_view> kept() const { return m_kept; }

    Result<Value> document(size_t depth)
    {
        m_outerDepth = depth;
        auto v = value(depth);
        if (!v.ok())
            return v;
        skipSpace();
        if (m_p != m_end)
            return parseError("text after the value");
        return v;
    }

    // Reads a string whose opening quote is at the current position.
    Result<std::string> string()
    {
        ++m_p;
        std::string out;
        for (;;) {
            const char* run = m_p;
            m_p = plainRunEnd(m_p, m_end);
            size_t length = size_t(m_p - run);
            // A payload's text (Base64, say) goes into one large buffer.
            if (out.empty())
                reserveWithHugePages(out, length);
            out.append(run, length);
            if (m_p == m_end)
                return parseError("unterminated string");
            unsigned char c = uint8_t(*m_p);
            if (c == '"') {
                ++m_p;
                return out;
            }
            if (c < 0x20)
                return parseError("control character in a string");
            if (c >= 0x80) {
                size_t n = utf8Length(reinterpret_cast<const unsigned char*>(m_p), reinterpret_cast<const unsigned char*>(m_end));
                // The web half's text is always UTF-8; other bytes are a fault.
                if (n == 0)
                    return parseError("a string is not UTF-8");
                out.append(m_p, n);
                m_p += n;
                continue;
            }
            // A backslash.
            if (++m_p == m_end)
                return parseError("unterminated string");
            char e = *m_p++;
            switch (e) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                auto unit = hex4();
                if (!unit)
                    return parseError("bad \\u escape");
                uint32_t cp = *unit;
                if (cp >= 0xD800 && cp <= 0xDBFF && m_end - m_p >= 6 && m_p[0] == '\\' && m_p[1] == 'u') {
                    const char* back = m_p;
                    m_p += 2;
                    auto low = hex4();
                    if (low && *low >= 0xDC00 && *low <= 0xDFFF)
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
                    else
                        m_p = back; // the next escape stands on its own
                }
                appendUtf8(out, cp >= 0xD800 && cp <= 0xDFFF ? kReplacement : cp);
                break;
            }
            default:
                return parseError("bad escape in a string");
            }
        }
    }

    void skipSpace()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
            ++m_p;
    }

private:
    // The characters of the string that starts (after blanks) at the
    // current position, when they need no unescaping and are printable
    // ASCII; the position does not move.
    std::optional<std::string_view> plainString()
    {
        skipSpace();
        if (m_p == m_end || *m_p != '"')
            return std::nullopt;
        const char* begin = m_p + 1;
        const char* stop = plainRunEnd(begin, m_end);
        if (stop == m_end || *stop != '"')
            return std::nullopt;
        return std::string_view(begin, size_t(stop - begin));
    }

    // Reads four hex digits in either case. On a bad digit the cursor has already moved, so a
    // caller that wants to go on must restore it, as the surrogate branch does.
    std::optional<uint32_t> hex4()
    {
        if (m_end - m_p < 4)
            return std::nullopt;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            char c = *m_p++;
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0)
                return std::nullopt;
            v = v * 16 + uint32_t(d);
        }
        return v;
    }

    // Moves the cursor only on a full match. What follows the word is not looked at: in "nullx"
    // the null is accepted, and the caller then fails on the x.
    bool literal(std::string_view word)
    {
        if (size_t(m_end - m_p) < word.size() || std::string_view(m_p, word.size()) != word)
            return false;
        m_p += word.size();
        return true;
    }

    Result<Value> number()
    {
        const char* start = m_p;
        auto digits = [&] {
            const char* from = m_p;
            while (m_p < m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
            return m_p > from;
        };
        if (m_p < m_end && *m_p == '-')
            ++m_p;
        // Taken after the sign, so the leading-zero rule covers negative numbers too: 0 and -0.5
        // pass, while 012 and -012 are refused.
        const char* intStart = m_p;
        if (!digits() || (*intStart == '0' && m_p - intStart > 1))
            return parseError("bad number");
        bool integral = true;
        if (m_p < m_end && *m_p == '.') {
            ++m_p;
            integral = false;
            if (!digits())
                return parseError("bad number");
        }
        if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
            ++m_p;
            integral = false;
            if (m_p < m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            if (!digits())
                return parseError("bad number");
        }
        // Only digits without a fraction or exponent can become an integer. If they do not fit in
        // int64, from_chars reports it and the same characters are read again as a double:
        // 9223372036854775808 becomes a double, as it does in Reader.
        if (integral) {
            int64_t i = 0;
            auto [end, ec] = std::from_chars(start, m_p, i);
            if (ec == std::errc() && end == m_p)
                return Value(i);
        }
        double d = 0;
        auto [end, ec] = std::from_chars(start, m_p, d);
        // A number beyond a double's range, such as 1e400, is an error and does not become
        // infinity.
        if (ec != std::errc() || end != m_p || !std::isfinite(d))
            return parseError("number out of range");
        return Value(d);
    }

    Result<Value> value(size_t depth)
    {
        if (depth > kMaxDepth)
            return parseError("nesting too deep");
        skipSpace();
        if (m_p == m_end)
            return parseError("unexpected end");
        switch (*m_p) {
        case 'n': if (literal("null")) return Value(nullptr); break;
        case 't': if (literal("true")) return Value(true); break;
        case 'f': if (literal("false")) return Value(false); break;
        case '"': {
            auto s = string();
            if (!s.ok())
                return s.error();
            return Value(std::move(s.value()));
        }
        case '[': {
            ++m_p;
            Array out;
            skipSpace();
            if (m_p < m_end && *m_p == ']') {
                ++m_p;
                return Value(std::move(out));
            }
            for (;;) {
                auto v = value(depth + 1);
                if (!v.ok())
                    return v;
                out.push_back(std::move(v.value()));
                skipSpace();
                if (m_p < m_end && *m_p == ',') {
                    ++m_p;
                    continue;
                }
                if (m_p < m_end && *m_p == ']') {
                    ++m_p;
                    return Value(std::move(out));
                }
                return parseError("expected , or ]");
            }
        }
        case '{': {
            ++m_p;
            Object out;
            skipSpace();
            if (m_p < m_end && *m_p == '}') {
                ++m_p;
                return Reader(m_tags).tagged(std::move(out));
            }
            for (;;) {
                skipSpace();
                if (m_p == m_end || *m_p != '"')
                    return parseError("expected a key");
                auto key = string();
                if (!key.ok())
                    return key.error();
                skipSpace();
                if (m_p == m_end || *m_p != ':')
                    return parseError("expected :");
                ++m_p;
                bool kept = false;
                if (m_keeping && depth == m_outerDepth && *key == m_keepKey) {
                    // A later member of the name replaces an earlier one, kept or not.
                    m_kept.reset();
                    if (auto plain = plainString(); plain && plain->size() >= m_keepLeast) {
                        out.erase(*key);
                        m_kept = plain;
                        m_p = plain->data() + plain->size() + 1;
                        kept = true;
                    }
                }
                if (!kept) {
                    auto v = value(depth + 1);
                    if (!v.ok())
                        return v;
                    out.set(std::move(key.value()), std::move(v.value()));
                }
                skipSpace();
                if (m_p < m_end && *m_p == ',') {
                    ++m_p;
                    continue;
                }
                if (m_p < m_end && *m_p == '}') {
                    ++m_p;
                    return Reader(m_tags).tagged(std::move(out));
                }
                return parseError("expected , or }");
            }
        }
        default:
            if (*m_p == '-' || (*m_p >= '0' && *m_p <= '9'))
                return number();
        }
        return parseError("unexpected character");
    }

public:
    // For memberString, which walks the text itself.
    const char*& cursor() { return m_p; }
    const char* end() const { return m_end; }

private:
    const char* m_p;
    const char* m_end;
    Dates m_tags;
    size_t m_outerDepth { 0 };
    bool m_keeping { false };
    std::string_view m_keepKey;
    size_t m_keepLeast { 0 };
    std::optional<std::string_view> m_kept;
};

// Past this size a text is read by the reader above: simdjson would copy a
// large string into a buffer of its own before the Value's (memory faulted
// in anew each time at this size, as its buffers are not kept), and the
// reader writes it into the Value once.
constexpr size_t kLargeText = size_t(64) << 20;

Result<Value> parseText(std::string_view text, Dates dates, bool padded, size_t depth = 0)
{
    if (text.size() > kLargeText)
        return TextReader(text, dates).document(depth);
    // One parser per thread: its buffers are reused from message to message.
    thread_local dom::parser parser;
    dom::element root;
    if (auto err = parser.parse(text.data(), text.size(), !padded).get(root)) {
        if (err == simdjson::DEPTH_ERROR || err == simdjson::MEMALLOC || err == simdjson::CAPACITY)
            return parseError(simdjson::error_message(err));
        auto slow = TextReader(text, dates).document(depth);
        if (!slow.ok())
            return parseError(std::string(simdjson::error_message(err)) + " (" + slow.error().description + ")");
        return slow;
    }
    Reader reader(dates);
    return reader.read(root, depth);
}

} // namespace

// Callers of parsePadded leave kParsePadding bytes, so the build must fail if simdjson needs more
// than that.
static_assert(kParsePadding >= simdjson::SIMDJSON_PADDING);

Result<Value> parse(std::string_view text, Dates dates, size_t depth) { return parseText(text, dates, false, depth); }

Result<Value> parsePadded(std::string_view text, Dates dates, size_t depth) { return parseText(text, dates, true, depth); }

Result<Value> parseKeepingString(std::string_view text, std::string_view key, size_t least,
    std::optional<std::string_view>& kept, Dates dates, size_t depth)
{
    kept.reset();
    TextReader reader(text, dates);
    reader.keepString(key, least);
    auto read = reader.document(depth);
    if (read.ok())
        kept = reader.kept();
    return read;
}

std::optional<TextFault> findFault(std::string_view text)
{
    // The strict reader stops where the fault is; simdjson only says what.
    TextReader reader(text, Dates::Keep);
    auto read = reader.document(0);
    if (read.ok())
        return std::nullopt;
    std::string reason = read.error().description;
    constexpr std::string_view prefix = "Malformed JSON: ";
    if (reason.starts_with(prefix))
        reason.erase(0, prefix.size());
    size_t offset = size_t(std::min(reader.cursor(), reader.end()) - text.data());
    if (offset == text.size())
        reason = reason == "unexpected end" ? "the text ends early" : "the text ends early: " + reason;
    return TextFault { offset, std::move(reason) };
}

// Returns the first string member with this key, whereas parse keeps the last of a repeated key. A
// matching key whose value is not a string is passed over and the search goes on.
std::optional<std::string> memberString(std::string_view text, std::string_view key)
{
    // Walks the outer object member by member, skipping each value without
    // reading it, so that whatever is wrong after (or inside) a member does
    // not hide the one asked for.
    TextReader reader(text, Dates::Keep);
    // A reference to the reader's own cursor: moving `p` moves the reader, and string() and
    // skipSpace() move `p`.
    auto& p = reader.cursor();
    auto* end = reader.end();
    reader.skipSpace();
    if (p == end || *p != '{')
        return std::nullopt;
    ++p;
    for (;;) {
        reader.skipSpace();
        if (p == end || *p != '"')
            return std::nullopt;
        auto name = reader.string();
        if (!name.ok())
            return std::nullopt;
        reader.skipSpace();
        if (p == end || *p != ':')
            return std::nullopt;
        ++p;
        reader.skipSpace();
        if (p == end)
            return std::nullopt;
        if (*p == '"') {
            auto v = reader.string();
            if (!v.ok())
                return std::nullopt;
            // The name was unescaped by string(), so a key written with escapes still matches its
            // plain form.
            if (*name == key)
                return std::move(v.value());
        } else {
            // Any other value: up to the comma or brace that closes it at
            // this level, stepping over strings whole.
            size_t depth = 0;
            // In {"a":[1,{"b":2}],"id":"x"} the bracket raises depth to 1, so the comma after 1 is
            // stepped over; the brace makes it 2, the two closers bring it back to 0, and the next
            // comma ends the value. Kinds of bracket are not matched against each other.
            while (p < end) {
                char c = *p;
                if (c == '"') {
                    ++p;
                    // A backslash takes the next character with it, so an escaped quote does not
                    // end the string. The bound keeps that double step within the text.
                    while (p < end && *p != '"')
                        p += *p == '\\' && p + 1 < end ? 2 : 1;
                    if (p >= end)
                        return std::nullopt;
                    ++p;
                    continue;
                }
                if (c == '{' || c == '[') {
                    ++depth;
                } else if (c == '}' || c == ']') {
                    // This closes the outer object itself. It is left unread, and the comma check
                    // below then ends the search with nothing.
                    if (depth == 0)
                        break;
                    --depth;
                } else if (c == ',' && depth == 0) {
                    break;
                }
                ++p;
            }
        }
        reader.skipSpace();
        if (p == end || *p != ',')
            return std::nullopt;
        ++p;
    }
}

namespace {

// 0: copy as is; 1: needs an escape.
constexpr std::array<uint8_t, 256> kEscapeTable = [] {
    std::array<uint8_t, 256> t {};
    // Bytes from 0x80 up stay 0, so UTF-8 text is copied through unchanged.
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
    // The shortest form takes at most 24 characters, as in -2.2250738585072014e-308, so the buffer
    // is always large enough. A whole number gets no decimal point: 5.0 is written as 5 and reads
    // back as an integer.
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
        // Unescaped stretches are appended in one piece. The cast matters because char may be
        // signed, and a negative index would fall outside the table.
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

// Appends to `out` without clearing it, so a caller can build a larger message around the value. A
// date is written as plain ISO text, not as a tagged object, so reading the output back yields a
// string.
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
    // The callback sends each member's value to the overload above, so the two functions recurse
    // through each other for nested objects.
    serializeObjectTo(out, object, [](std::string& to, std::string_view, const Value& value) { serializeTo(to, value); });
}

std::string serialize(const Value& value)
{
    std::string out;
    serializeTo(out, value);
    return out;
}

} // namespace calvento::json
