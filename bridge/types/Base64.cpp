/*
 * Encodes and decodes padded Base64 through lookup tables. encodeTo() appends to the caller's
 * string, taking three bytes at a time through kPairs and the remainder by hand. decode() reverses
 * this through kDecode and gives nothing at the first bad character; decodeBase64OrDataUrl()
 * strips a data URL's header before calling it.
 */
#include "bridge/types/Base64.h"

#include <array>
#include <cstring>

namespace calvento::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Pairs of output characters for every 12-bit input group: halves the
// number of table lookups on the hot path.
const std::array<uint16_t, 4096> kPairs = [] {
    std::array<uint16_t, 4096> t {};
    for (unsigned i = 0; i < 4096; ++i) {
        char pair[2] = { kAlphabet[i >> 6], kAlphabet[i & 63] };
        // Copied as bytes, so the pair keeps its order in memory on any byte order when encodeTo()
        // copies it out.
        std::memcpy(&t[i], pair, 2);
    }
    return t;
}();

// Valid entries are 0 to 63, so only this value has the top bit set, and decode() can test a whole
// group with one OR. "=" is not in the alphabet and counts as invalid too.
constexpr uint8_t kInvalid = 0xFF;
constexpr std::array<uint8_t, 256> kDecode = [] {
    std::array<uint8_t, 256> t {};
    for (auto& v : t)
        v = kInvalid;
    for (uint8_t i = 0; i < 64; ++i)
        t[uint8_t(kAlphabet[i])] = i;
    return t;
}();

} // namespace

// Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
size_t encodedLength(size_t n) { return (n + 2) / 3 * 4; }

void encodeTo(std::string& out, std::span<const uint8_t> in)
{
    size_t start = out.size();
    out.resize(start + encodedLength(in.size()));
    char* dst = out.data() + start;
    const uint8_t* src = in.data();
    size_t n = in.size();
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        // "Man" is 0x4D616E: the upper 12 bits, 0x4D6, look up "TW" and the lower 12, 0x16E, look
        // up "Fu".
        uint32_t v = uint32_t(src[i]) << 16 | uint32_t(src[i + 1]) << 8 | src[i + 2];
        std::memcpy(dst, &kPairs[v >> 12], 2);
        std::memcpy(dst + 2, &kPairs[v & 0xFFF], 2);
        dst += 4;
    }
    // One or two bytes are left, filled up with zero bits: "M" alone becomes "TQ==".
    if (size_t rest = n - i) {
        uint32_t v = uint32_t(src[i]) << 16 | (rest == 2 ? uint32_t(src[i + 1]) << 8 : 0);
        dst[0] = kAlphabet[(v >> 18) & 63];
        dst[1] = kAlphabet[(v >> 12) & 63];
        dst[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        dst[3] = '=';
    }
}

std::string encode(std::span<const uint8_t> bytes)
{
    std::string out;
    encodeTo(out, bytes);
    return out;
}

std::optional<std::vector<uint8_t>> decode(std::string_view text)
{
    size_t n = text.size();
    if (n % 4 != 0)
        return std::nullopt;
    size_t padding = 0;
    if (n >= 1 && text[n - 1] == '=')
        padding = (n >= 2 && text[n - 2] == '=') ? 2 : 1;
    // "TQ==" gives 4 / 4 * 3 - 2 = 1 byte. Empty text passes as well and gives an empty vector,
    // not nullopt.
    std::vector<uint8_t> out(n / 4 * 3 - padding);
    const auto* src = reinterpret_cast<const uint8_t*>(text.data());
    uint8_t* dst = out.data();
    // A padded last group is held back, since its "=" would fail the test in the loop.
    size_t full = padding ? n - 4 : n;
    for (size_t i = 0; i < full; i += 4) {
        uint32_t a = kDecode[src[i]], b = kDecode[src[i + 1]], c = kDecode[src[i + 2]], d = kDecode[src[i + 3]];
        if ((a | b | c | d) & 0x80)
            return std::nullopt;
        uint32_t v = a << 18 | b << 12 | c << 6 | d;
        dst[0] = uint8_t(v >> 16);
        dst[1] = uint8_t(v >> 8);
        dst[2] = uint8_t(v);
        dst += 3;
    }
    if (padding) {
        const uint8_t* q = src + n - 4;
        uint32_t a = kDecode[q[0]], b = kDecode[q[1]];
        uint32_t c = padding == 2 ? 0 : kDecode[q[2]];
        if ((a | b | c) & 0x80)
            return std::nullopt;
        uint32_t v = a << 18 | b << 12 | c << 6;
        *dst++ = uint8_t(v >> 16);
        if (padding == 1)
            *dst++ = uint8_t(v >> 8);
    }
    return out;
}

std::optional<std::vector<uint8_t>> decodeBase64OrDataUrl(std::string_view text)
{
    if (text.starts_with("data:")) {
        auto comma = text.find(',');
        if (comma == std::string_view::npos)
            return std::nullopt;
        auto header = text.substr(5, comma - 5);
        // The media type may be empty: "data:;base64,TQ==" decodes to the single byte 0x4D.
        if (!header.ends_with(";base64"))
            return std::nullopt;
        return decode(text.substr(comma + 1));
    }
    return decode(text);
}

} // namespace calvento::base64
