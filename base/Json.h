#pragma once

// JSON text to and from Value. Parsing uses simdjson and copies a string's
// bytes once, straight from the input, when it holds no escapes, so a large
// Base64 payload is not copied more than necessary.

#include "base/Result.h"
#include "base/Value.h"

#include <optional>
#include <string>
#include <string_view>

namespace calvento::json {

// How the tagged date form {"$date": <milliseconds>} that the web half sends
// is read: as a Date, or as its ISO 8601 text for services that do not keep
// dates.
enum class Dates { Keep, AsText };

inline constexpr std::string_view kDateTag = "$date";

// `depth`: how deeply the text's value sits inside a larger message that
// was read in parts, counted against the nesting limit as if read whole.
Result<Value> parse(std::string_view text, Dates dates = Dates::Keep, size_t depth = 0);
// The same, for text that can be read kParsePadding bytes past its end (the
// slack of its allocation, say), which saves the parser a copy of it.
inline constexpr size_t kParsePadding = 64;
Result<Value> parsePadded(std::string_view text, Dates dates = Dates::Keep, size_t depth = 0);

// The same for the text of an object, except that the string value of its
// member `key`, when it is at least `least` bytes that need no unescaping,
// is not copied: it is left out of the object and `kept` holds it, a view
// into `text`. A later member of that name replaces it, as it would any
// value. Read by the shell's own reader, whose errors are those of parse.
Result<Value> parseKeepingString(std::string_view text, std::string_view key, size_t least,
    std::optional<std::string_view>& kept, Dates dates = Dates::Keep, size_t depth = 0);

// Where a text goes wrong, for a file a person wrote: the byte offset of
// the first fault and what it is ("expected , or }"). None for valid text.
struct TextFault {
    size_t offset { 0 };
    std::string reason;
};
std::optional<TextFault> findFault(std::string_view text);

// The string value of the member `key` of the object that text holds, read
// even where the text is not valid JSON after or around that member: how a
// malformed message's id is still found. Nothing when there is no such
// string member before the text goes wrong.
std::optional<std::string> memberString(std::string_view text, std::string_view key);

// Serialises a value. Dates are written as ISO 8601 text.
std::string serialize(const Value& value);
void serializeTo(std::string& out, const Value& value);
void serializeTo(std::string& out, const Object& object);
void serializeStringTo(std::string& out, std::string_view text);

// An object with each member's value written by writeValue(out, key, value):
// for a writer that changes some values on the way (serializeTo writes them
// as they are).
template<typename WriteValue>
void serializeObjectTo(std::string& out, const Object& object, WriteValue&& writeValue)
{
    out.push_back('{');
    bool first = true;
    for (auto& [key, value] : object) {
        if (!first)
            out.push_back(',');
        first = false;
        serializeStringTo(out, key);
        out.push_back(':');
        writeValue(out, key, value);
    }
    out.push_back('}');
}

} // namespace calvento::json
