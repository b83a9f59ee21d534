#pragma once

// Standard Base64 (RFC 4648 alphabet, with padding, no line breaks), and the
// bridge's decoder that also takes a data URL with Base64 content. On CPUs
// with AVX2 both directions run vector kernels (chosen at run time).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace calvento::base64 {

std::string encode(std::span<const uint8_t> bytes);
void encodeTo(std::string& out, std::span<const uint8_t> bytes);
inline std::string encode(std::string_view bytes)
{
    return encode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

size_t encodedLength(size_t byteCount);
// Writes encodedLength(bytes.size()) characters at dst.
void encodeInto(char* dst, std::span<const uint8_t> bytes);
// Encodes byteCount bytes that sit at the end of a buffer of
// encodedLength(byteCount) characters, into that same buffer: a file can be
// read straight into the space its Base64 text will take.
void encodeInPlace(char* buffer, size_t byteCount);

// Strict: only the standard alphabet, length a multiple of four, '=' only as
// the final one or two characters. Yields nothing for anything else.
std::optional<std::vector<uint8_t>> decode(std::string_view text);

// Plain Base64 text, or "data:[<type>][;params];base64,<Base64>".
std::optional<std::vector<uint8_t>> decodeBase64OrDataUrl(std::string_view text);
// The same, decoded where the text is (the bytes replace it): no second
// buffer for a large payload. False, with the text spoilt, when it does not
// decode.
bool decodeBase64OrDataUrlInPlace(std::string& text);
// The same over `size` characters at `text`: the number of bytes now at its
// start, or nothing.
std::optional<size_t> decodeBase64OrDataUrlInPlace(char* text, size_t size);

} // namespace calvento::base64
