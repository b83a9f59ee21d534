#include "base/Base64.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define CALVENTO_BASE64_AVX2 1
#endif

namespace calvento::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Pairs of output characters for every 12-bit input group: halves the
// number of table lookups on the hot path.
const std::array<uint16_t, 4096> kPairs = [] {
    std::array<uint16_t, 4096> t {};
    for (unsigned i = 0; i < 4096; ++i) {
        char pair[2] = { kAlphabet[i >> 6], kAlphabet[i & 63] };
        std::memcpy(&t[i], pair, 2);
    }
    return t;
}();

constexpr uint8_t kInvalid = 0xFF;
constexpr std::array<uint8_t, 256> kDecode = [] {
    std::array<uint8_t, 256> t {};
    for (auto& v : t)
        v = kInvalid;
    for (uint8_t i = 0; i < 64; ++i)
        t[uint8_t(kAlphabet[i])] = i;
    return t;
}();

#if CALVENTO_BASE64_AVX2
// Vector kernels for CPUs with AVX2, picked at run time. Encoding turns each
// 24 input bytes into 32 characters with one shuffle, two multiplies and a
// table lookup; decoding checks and converts 32 characters at a time and
// leaves anything unusual (padding, a bad character) to the scalar code.

bool hasAvx2()
{
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

__attribute__((target("avx2"))) inline __m256i encodeBlock(__m256i in)
{
    // Per lane: bytes 0..11 hold four 3-byte groups; spread each group over
    // four bytes, then split the 24 bits into four 6-bit indices.
    in = _mm256_shuffle_epi8(in, _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
    __m256i t0 = _mm256_and_si256(in, _mm256_set1_epi32(0x0fc0fc00));
    __m256i t1 = _mm256_mulhi_epu16(t0, _mm256_set1_epi32(0x04000040));
    __m256i t2 = _mm256_and_si256(in, _mm256_set1_epi32(0x003f03f0));
    __m256i t3 = _mm256_mullo_epi16(t2, _mm256_set1_epi32(0x01000010));
    __m256i indices = _mm256_or_si256(t1, t3);
    // Index to character: an offset chosen by the index's range.
    __m256i result = _mm256_subs_epu8(indices, _mm256_set1_epi8(51));
    __m256i less = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), indices);
    result = _mm256_or_si256(result, _mm256_and_si256(less, _mm256_set1_epi8(13)));
    const __m256i offsets = _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
        '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0, 'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
        '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    result = _mm256_shuffle_epi8(offsets, result);
    return _mm256_add_epi8(result, indices);
}

// Encodes whole blocks while at least 28 input bytes remain (each block
// loads 16 bytes at +0 and at +12). In place, the output may overtake
// input only up to `limitGroups` groups (see encodeInPlace). Returns the
// number of input bytes consumed.
__attribute__((target("avx2"))) size_t encodeAvx2(const uint8_t* src, size_t n, char* dst, size_t limitGroups)
{
    size_t i = 0, g = 0;
    while (i + 28 <= n && g + 8 <= limitGroups) {
        __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 12));
        __m256i in = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + g * 4), encodeBlock(in));
        i += 24;
        g += 8;
    }
    return i;
}

// Decodes blocks of 32 characters into 24 bytes while at least 32 + 4
// characters remain (the last group, which may hold padding, is the scalar
// code's). Stops at the first block with a character outside the alphabet.
// Writes 32 bytes per block, so the output needs 8 bytes of room beyond.
__attribute__((target("avx2"))) size_t decodeAvx2(const uint8_t* src, size_t n, uint8_t* dst, size_t dstRoom)
{
    const __m256i lutLo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A,
        0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i lutHi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
        0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i lutRoll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i mask2F = _mm256_set1_epi8(0x2f);
    size_t i = 0, o = 0;
    while (i + 36 <= n && o + 32 <= dstRoom) {
        __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        __m256i hiNibbles = _mm256_and_si256(_mm256_srli_epi32(in, 4), mask2F);
        __m256i loNibbles = _mm256_and_si256(in, mask2F);
        __m256i lo = _mm256_shuffle_epi8(lutLo, loNibbles);
        __m256i hi = _mm256_shuffle_epi8(lutHi, hiNibbles);
        if (!_mm256_testz_si256(lo, hi))
            break;
        __m256i eq2F = _mm256_cmpeq_epi8(in, mask2F);
        __m256i roll = _mm256_shuffle_epi8(lutRoll, _mm256_add_epi8(eq2F, hiNibbles));
        in = _mm256_add_epi8(in, roll);
        __m256i merged = _mm256_maddubs_epi16(in, _mm256_set1_epi32(0x01400140));
        __m256i packed = _mm256_madd_epi16(merged, _mm256_set1_epi32(0x00011000));
        packed = _mm256_shuffle_epi8(packed, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
            2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
        packed = _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, -1, -1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + o), packed);
        i += 32;
        o += 24;
    }
    return i;
}
#endif

// Scalar encoding of whole 3-byte groups, front to back.
inline void encodeGroups(const uint8_t* src, size_t groups, char* dst)
{
    for (size_t k = 0; k < groups; ++k) {
        uint32_t v = uint32_t(src[0]) << 16 | uint32_t(src[1]) << 8 | src[2];
        std::memcpy(dst, &kPairs[v >> 12], 2);
        std::memcpy(dst + 2, &kPairs[v & 0xFFF], 2);
        src += 3;
        dst += 4;
    }
}

inline void encodeRest(const uint8_t* src, size_t rest, char* dst)
{
    if (!rest)
        return;
    uint32_t v = uint32_t(src[0]) << 16 | (rest == 2 ? uint32_t(src[1]) << 8 : 0);
    dst[0] = kAlphabet[(v >> 18) & 63];
    dst[1] = kAlphabet[(v >> 12) & 63];
    dst[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    dst[3] = '=';
}

// Encodes n bytes from src into dst: in AVX2 blocks where the processor has
// them (while a block starts below `limitGroups` groups of output less 8),
// then group by group, then the padded rest. The rest's bytes are copied
// out first, as in place their output may cover them.
void encodeFrom(const uint8_t* src, size_t n, char* dst, size_t limitGroups)
{
    size_t done = 0;
#if CALVENTO_BASE64_AVX2
    if (hasAvx2())
        done = encodeAvx2(src, n, dst, limitGroups);
#else
    (void)limitGroups;
#endif
    size_t groups = (n - done) / 3;
    encodeGroups(src + done, groups, dst + done / 3 * 4);
    size_t rest = n - done - groups * 3;
    uint8_t tail[2] = { 0, 0 };
    if (rest)
        std::memcpy(tail, src + done + groups * 3, rest);
    encodeRest(tail, rest, dst + (done / 3 + groups) * 4);
}

} // namespace

size_t encodedLength(size_t n) { return (n + 2) / 3 * 4; }

void encodeInto(char* dst, std::span<const uint8_t> in) { encodeFrom(in.data(), in.size(), dst, SIZE_MAX); }

void encodeTo(std::string& out, std::span<const uint8_t> in)
{
    size_t start = out.size();
    out.resize(start + encodedLength(in.size()));
    encodeInto(out.data() + start, in);
}

void encodeInPlace(char* buffer, size_t n)
{
    size_t length = encodedLength(n);
    size_t lead = length - n; // the input starts here, at least n / 3 in
    // A block writes 32 characters from group g on while its input starts at
    // lead + 3g: it never reaches input still to be read as long as g + 8 <= lead.
    // Group by group the output stays behind the input (4g + 4 <= lead + 3g + 3).
    encodeFrom(reinterpret_cast<const uint8_t*>(buffer + lead), n, buffer, lead);
}

std::string encode(std::span<const uint8_t> bytes)
{
    std::string out;
    encodeTo(out, bytes);
    return out;
}

namespace {

// Decodes n characters at src into dst, which may be src itself or any place
// before it: every step reads its input before it writes output, and the
// output stays behind the input. Returns the bytes written, or nothing for
// text that is not strict Base64.
std::optional<size_t> decodeTo(const uint8_t* src, size_t n, uint8_t* dst)
{
    if (n % 4 != 0)
        return std::nullopt;
    size_t padding = 0;
    if (n >= 1 && src[n - 1] == '=')
        padding = (n >= 2 && src[n - 2] == '=') ? 2 : 1;
    size_t length = n / 4 * 3 - padding;
    uint8_t* start = dst;
    size_t full = padding ? n - 4 : n;
    size_t i = 0;
#if CALVENTO_BASE64_AVX2
    if (hasAvx2()) {
        i = decodeAvx2(src, full, dst, length);
        dst += i / 4 * 3;
    }
#endif
    for (; i < full; i += 4) {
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
    return size_t(dst - start);
}

// The Base64 part of plain Base64 text or of a Base64 data URL.
std::optional<std::string_view> base64Part(std::string_view text)
{
    if (!text.starts_with("data:"))
        return text;
    auto comma = text.find(',');
    if (comma == std::string_view::npos)
        return std::nullopt;
    auto header = text.substr(5, comma - 5);
    if (!header.ends_with(";base64"))
        return std::nullopt;
    return text.substr(comma + 1);
}

} // namespace

std::optional<std::vector<uint8_t>> decode(std::string_view text)
{
    size_t n = text.size();
    if (n % 4 != 0)
        return std::nullopt;
    size_t padding = n >= 1 && text[n - 1] == '=' ? (n >= 2 && text[n - 2] == '=' ? 2 : 1) : 0;
    std::vector<uint8_t> out(n / 4 * 3 - padding);
    auto written = decodeTo(reinterpret_cast<const uint8_t*>(text.data()), n, out.data());
    if (!written)
        return std::nullopt;
    out.resize(*written);
    return out;
}

bool decodeBase64OrDataUrlInPlace(std::string& text)
{
    auto written = decodeBase64OrDataUrlInPlace(text.data(), text.size());
    if (!written)
        return false;
    text.resize(*written);
    return true;
}

std::optional<size_t> decodeBase64OrDataUrlInPlace(char* text, size_t size)
{
    auto part = base64Part(std::string_view(text, size));
    if (!part)
        return std::nullopt;
    return decodeTo(reinterpret_cast<const uint8_t*>(part->data()), part->size(), reinterpret_cast<uint8_t*>(text));
}

std::optional<std::vector<uint8_t>> decodeBase64OrDataUrl(std::string_view text)
{
    auto part = base64Part(text);
    if (!part)
        return std::nullopt;
    return decode(*part);
}

} // namespace calvento::base64
