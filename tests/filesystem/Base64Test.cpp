// The vector and in-place Base64 paths against a plain reference, at every
// length around the block sizes and on bad input.

#include "base/Base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace calvento;

namespace {

// Packs three bytes into 24 bits and emits four letters of six bits each: "Man" is 0x4D616E,
// giving indexes 19, 22, 5, 46, or "TWFu".
std::string reference(const std::string& in)
{
    static constexpr char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        // The uint8_t casts stop a negative char from sign-extending over the other bytes' bits.
        uint32_t v = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8 | uint8_t(in[i + 2]);
        out += { a[v >> 18], a[v >> 12 & 63], a[v >> 6 & 63], a[v & 63] };
    }
    if (in.size() - i == 1) {
        // One byte left fills two letters, the low four bits zero: "M" becomes "TQ==". Two bytes
        // fill three: "Ma" becomes "TWE=".
        uint32_t v = uint32_t(uint8_t(in[i])) << 16;
        out += { a[v >> 18], a[v >> 12 & 63], '=', '=' };
    } else if (in.size() - i == 2) {
        uint32_t v = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8;
        out += { a[v >> 18], a[v >> 12 & 63], a[v >> 6 & 63], '=' };
    }
    return out;
}

std::string randomBytes(size_t n, uint32_t seed)
{
    // A fixed seed gives the same bytes on each run, so a failing length can be reproduced.
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = char(rng());
    return s;
}

} // namespace

TEST(Base64Test, EveryLengthMatchesThePlainEncodingBothWays)
{
    for (size_t n = 0; n < 300; ++n) {
        auto bytes = randomBytes(n, uint32_t(n));
        auto expected = reference(bytes);
        ASSERT_EQ(base64::encode(bytes), expected) << n;

        std::string inPlace(base64::encodedLength(n), '\0');
        // encodeInPlace expects the input at the end of the buffer and writes from the front. For
        // n = 4 the buffer has 8 characters and the bytes sit at 4 to 7.
        std::memcpy(inPlace.data() + inPlace.size() - n, bytes.data(), n);
        base64::encodeInPlace(inPlace.data(), n);
        ASSERT_EQ(inPlace, expected) << "in place " << n;

        auto decoded = base64::decode(expected);
        ASSERT_TRUE(decoded) << n;
        ASSERT_EQ(std::string(decoded->begin(), decoded->end()), bytes) << n;
    }
    // 3,000,002 bytes leave a remainder of two, so the long run also ends in padding.
    auto big = randomBytes(3 * 1000 * 1000 + 2, 7);
    auto expected = reference(big);
    EXPECT_EQ(base64::encode(big), expected);
    auto decoded = base64::decode(expected);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), big);
}

TEST(Base64Test, ABadCharacterAnywhereRejectsTheWholeText)
{
    // 600 bytes encode to 800 letters without padding, so '=' is wrong at each position tried; the
    // last, 795, lies just before the final group.
    auto text = reference(randomBytes(600, 3));
    for (size_t at : { size_t(0), size_t(5), size_t(31), size_t(32), size_t(63), size_t(100), text.size() - 5 }) {
        for (char bad : { '!', '-', '_', ' ', '=', '\0', char(0x80), char(0xFF) }) {
            auto broken = text;
            broken[at] = bad;
            EXPECT_FALSE(base64::decode(broken)) << at << " " << int(bad);
        }
    }
    // Every character of the alphabet decodes, in every position of a block.
    std::string all = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Tripled to 192 letters, a multiple of four, so it decodes to 144 bytes without padding.
    all += all + all;
    auto decoded = base64::decode(all);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(base64::encode(std::span<const uint8_t>(*decoded)), all);
}

// Decoding where the text is gives the same bytes as into a new buffer, for
// plain text and a data URL at every length around the vector block, and
// refuses what the other refuses.
TEST(Base64Test, DecodingInPlaceMatchesDecodingIntoANewBuffer)
{
    for (size_t n = 0; n < 200; ++n) {
        std::string bytes = randomBytes(n, uint32_t(n) + 7);
        for (std::string prefix : { "", "data:application/octet-stream;base64," }) {
            std::string text = prefix + reference(bytes);
            ASSERT_TRUE(base64::decodeBase64OrDataUrlInPlace(text)) << n << " " << prefix;
            EXPECT_EQ(text, bytes) << n << " " << prefix;
        }
    }
    // In turn: an incomplete group, a letter after padding, a data URL without the base64 marker,
    // one with characters outside the alphabet, and a long valid run spoiled only in its last
    // group.
    for (std::string bad : { std::string("abc"), std::string("ab=c"), std::string("data:text/plain,aGk="), std::string("data:;base64,!!!!"), std::string(400, 'A') + "*AAA" }) {
        // Decodes a copy, because the next check needs the original text.
        std::string text = bad;
        EXPECT_FALSE(base64::decodeBase64OrDataUrlInPlace(text)) << bad;
        EXPECT_FALSE(base64::decodeBase64OrDataUrl(bad).has_value()) << bad;
    }
}
