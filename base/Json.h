#pragma once

// JSON text to and from Value. Parsing uses simdjson and copies a string's
// bytes once, straight from the input, when it holds no escapes, so a large
// Base64 payload is not copied more than necessary.

#include "base/Result.h"
#include "base/Value.h"

#include <string>
#include <string_view>

namespace calvento::json {

// How the tagged date form {"$date": <milliseconds>} that the web half sends
// is read: as a Date, or as its ISO 8601 text for services that do not keep
// dates.
enum class Dates { Keep, AsText };

inline constexpr std::string_view kDateTag = "$date";

Result<Value> parse(std::string_view text, Dates dates = Dates::Keep);
// The same, for text that can be read kParsePadding bytes past its end (the
// slack of its allocation, say), which saves the parser a copy of it.
inline constexpr size_t kParsePadding = 64;
Result<Value> parsePadded(std::string_view text, Dates dates = Dates::Keep);

// Serialises a value. Dates are written as ISO 8601 text.
std::string serialize(const Value& value);
void serializeTo(std::string& out, const Value& value);
void serializeTo(std::string& out, const Object& object);
void serializeStringTo(std::string& out, std::string_view text);

} // namespace calvento::json
