#pragma once

// The three text encodings of file content, and their converters. Text on
// this side is always UTF-8 (what the bridge carries); file bytes are
// decoded into it and text is encoded from it.
//
// ASCII takes bytes 0 to 127 only, both ways. UTF-8 must be well formed
// (no overlong forms, no surrogates). UTF-16 is read by its byte-order mark
// when it has one, otherwise as little-endian, and the mark is not part of
// the text; it is written as a little-endian mark followed by little-endian
// units, and unpaired surrogates or an odd byte count do not decode.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace calvento::filesystem {

enum class TextEncoding { Ascii, Utf8, Utf16 };

// The `encoding` option: absent means bytes; "ascii", "utf16" and "utf8"
// select theirs, any other text UTF-8 (compared case-sensitively).
std::optional<TextEncoding> encodingFor(std::optional<std::string_view> option);
// "ascii", "utf8", "utf16": the name that messages insert.
std::string_view encodingName(TextEncoding encoding);

bool isValidUtf8(std::span<const uint8_t> bytes);
bool isAscii(std::span<const uint8_t> bytes);

// Bytes to text; nothing when they do not decode. Decoding UTF-8 or ASCII
// moves the bytes into the text without copying.
std::optional<std::string> decodeText(std::string bytes, TextEncoding encoding);
// Text to bytes; nothing when the encoding cannot represent the text.
std::optional<std::string> encodeText(std::string text, TextEncoding encoding);

} // namespace calvento::filesystem
