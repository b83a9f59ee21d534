/*
 * Converts file content between raw bytes and the UTF-8 text used on this side. decodeText and
 * encodeText choose the path by encoding: ASCII and UTF-8 content is only checked and handed on
 * unchanged, while UTF-16 is rebuilt character by character. Input that does not fit the encoding
 * gives an empty optional, not partial text. The check comes before encodeUtf16, which relies on
 * well-formed UTF-8 and validates nothing itself. No state is kept between calls.
 */
#include "services/filesystem/TextEncoding.h"

#include <cstring>
#include <simdjson.h>

namespace calvento::filesystem {

namespace {

std::span<const uint8_t> bytesOf(const std::string& s) { return { reinterpret_cast<const uint8_t*>(s.data()), s.size() }; }

// Does not check `c`: the caller must rule out surrogates and values above 0x10FFFF. decodeUtf16
// does, since its largest pair gives exactly 0x10FFFF. Example: 0x20AC takes the three-byte branch
// and becomes E2 82 AC.
void appendUtf8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | c >> 6);
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | c >> 12);
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | c >> 18);
        out += char(0x80 | (c >> 12 & 0x3F));
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

std::optional<std::string> decodeUtf16(const std::string& bytes)
{
    // With an even size and `i` moving in steps of two, `i < n` is enough to guarantee that both
    // bytes of a unit can be read.
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t n = bytes.size(), i = 0;
    bool bigEndian = false;
    if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
        bigEndian = true;
        i = 2;
    } else if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        i = 2;
    }
    auto unit = [&](size_t k) -> uint32_t { return bigEndian ? uint32_t(p[k]) << 8 | p[k + 1] : uint32_t(p[k + 1]) << 8 | p[k]; };
    std::string out;
    // An estimate of one and a half bytes per unit, not a limit: text made of three-byte
    // characters outgrows it and the string reallocates.
    out.reserve((n - i) / 2 * 3 / 2 + 16);
    while (i < n) {
        uint32_t u = unit(i);
        i += 2;
        if (u < 0x80) {
            out += char(u);
            continue;
        }
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i >= n)
                return std::nullopt;
            uint32_t low = unit(i);
            if (low < 0xDC00 || low > 0xDFFF)
                return std::nullopt;
            i += 2;
            // Each half carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return std::nullopt;
        }
        appendUtf8(out, u);
    }
    return out;
}

std::string encodeUtf16(const std::string& text)
{
    std::string out;
    // Enough for any valid text: one to three UTF-8 bytes become one two-byte unit, and four
    // become two units.
    out.reserve(2 + text.size() * 2);
    out += char(0xFF);
    out += char(0xFE);
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    size_t n = text.size(), i = 0;
    auto put = [&out](uint32_t u) {
        out += char(u & 0xFF);
        out += char(u >> 8);
    };
    while (i < n) {
        uint32_t c = p[i];
        // The lead byte alone gives the length, which holds only because the text was validated; a
        // stray continuation byte would be taken for a two-byte lead.
        size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (len == 2)
            c &= 0x1F;
        else if (len == 3)
            c &= 0x0F;
        else if (len == 4)
            c &= 0x07;
        for (size_t k = 1; k < len && i + k < n; ++k)
            c = c << 6 | (p[i + k] & 0x3F);
        i += len;
        if (c >= 0x10000) {
            // The reverse of the pairing in decodeUtf16: 0x1F600 leaves 0xF600, whose upper ten
            // bits give D83D and lower ten DE00.
            c -= 0x10000;
            put(0xD800 + (c >> 10));
            put(0xDC00 + (c & 0x3FF));
        } else {
            put(c);
        }
    }
    return out;
}

} // namespace

std::optional<TextEncoding> encodingFor(std::optional<std::string_view> option)
{
    if (!option)
        return std::nullopt;
    if (*option == "ascii")
        return TextEncoding::Ascii;
    if (*option == "utf16")
        return TextEncoding::Utf16;
    return TextEncoding::Utf8;
}

std::string_view encodingName(TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::Ascii: return "ascii";
    case TextEncoding::Utf8: return "utf8";
    case TextEncoding::Utf16: return "utf16";
    }
    return "utf8";
}

bool isValidUtf8(std::span<const uint8_t> bytes)
{
    return simdjson::validate_utf8(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

bool isAscii(std::span<const uint8_t> bytes)
{
    const uint8_t* p = bytes.data();
    size_t n = bytes.size(), i = 0;
    // Eight bytes at a time: any byte with its top bit set fails.
    uint64_t any = 0;
    for (; i + 32 <= n; i += 32) {
        uint64_t a, b, c, d;
        // memcpy because the data may start at any address; reading it through a uint64_t pointer
        // would need alignment.
        std::memcpy(&a, p + i, 8);
        std::memcpy(&b, p + i + 8, 8);
        std::memcpy(&c, p + i + 16, 8);
        std::memcpy(&d, p + i + 24, 8);
        any |= a | b | c | d;
        if (any & 0x8080808080808080ull)
            return false;
    }
    // The last 0 to 31 bytes land in the lowest byte of `any`, where the same mask catches their
    // top bit. Empty input skips both loops and counts as ASCII.
    for (; i < n; ++i)
        any |= p[i];
    return (any & 0x8080808080808080ull) == 0;
}

std::optional<std::string> decodeText(std::string bytes, TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::Ascii:
        if (!isAscii(bytesOf(bytes)))
            return std::nullopt;
        return bytes;
    case TextEncoding::Utf8:
        if (!isValidUtf8(bytesOf(bytes)))
            return std::nullopt;
        // A byte-order mark at the start of UTF-8 content stays in the text, unlike the UTF-16
        // mark.
        return bytes;
    case TextEncoding::Utf16:
        return decodeUtf16(bytes);
    }
    return std::nullopt;
}

std::optional<std::string> encodeText(std::string text, TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::Ascii:
        if (!isAscii(bytesOf(text)))
            return std::nullopt;
        return text;
    case TextEncoding::Utf8:
        // Text from the bridge is UTF-8 already; anything else cannot be represented.
        if (!isValidUtf8(bytesOf(text)))
            return std::nullopt;
        return text;
    case TextEncoding::Utf16:
        if (!isValidUtf8(bytesOf(text)))
            return std::nullopt;
        return encodeUtf16(text);
    }
    return std::nullopt;
}

} // namespace calvento::filesystem
