/*
 * Checks how the encoding option is chosen, how text is converted to and from file bytes, and that
 * the Filesystem service applies the same conversions when it writes, appends and reads. The first
 * tests call the conversion functions directly with tables of exact bytes, where a missing result
 * means the input cannot be converted. The last goes through the service and looks at both the
 * stored bytes and the text read back.
 */
#include "FilesystemFixture.h"

#include "services/filesystem/TextEncoding.h"

using namespace calvento;
using namespace calvento::filesystem;
using namespace calvento::filesystem::testing;

namespace {

// Builds the string byte by byte, so zero bytes survive where a plain C string would end, and
// values above 0x7F can be written as ints without a narrowing error.
std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s += char(b);
    return s;
}

class EncodingTest : public FilesystemTest { };

} // namespace

TEST(TextEncodingTest, OptionSelectsTheEncodingCaseSensitively)
{
    // An absent option means no encoding at all, which differs from an empty or unknown name:
    // those fall back to UTF-8. So "ASCII" selects UTF-8, not ASCII.
    struct Case {
        std::optional<std::string_view> option;
        std::optional<TextEncoding> encoding;
    } cases[] = {
        { std::nullopt, std::nullopt },
        { "ascii", TextEncoding::Ascii },
        { "utf8", TextEncoding::Utf8 },
        { "utf16", TextEncoding::Utf16 },
        { "UTF8", TextEncoding::Utf8 },
        { "ASCII", TextEncoding::Utf8 },
        { "latin1", TextEncoding::Utf8 },
        { "", TextEncoding::Utf8 },
    };
    for (auto& c : cases)
        EXPECT_EQ(encodingFor(c.option), c.encoding) << (c.option ? *c.option : "absent");
}

TEST(TextEncodingTest, DecodingFailsExactlyOnBytesTheEncodingCannotHold)
{
    // UTF-16 input follows its byte order mark, which is left out of the text, and is read as
    // little-endian without one. The pair D83D DCC1 gives 0x10000 + (0x3D << 10) + 0xC1 = U+1F4C1,
    // four bytes in UTF-8.
    struct Case {
        TextEncoding encoding;
        std::string in;
        std::optional<std::string> out;
    } cases[] = {
        { TextEncoding::Ascii, "plain", "plain" },
        { TextEncoding::Ascii, bytes({ 0x41, 0x80 }), std::nullopt },
        { TextEncoding::Utf8, "caf\xC3\xA9", "caf\xC3\xA9" },
        { TextEncoding::Utf8, bytes({ 0xC3 }), std::nullopt },
        { TextEncoding::Utf8, bytes({ 0xC0, 0xAF }), std::nullopt },       // overlong
        { TextEncoding::Utf8, bytes({ 0xED, 0xA0, 0x80 }), std::nullopt }, // surrogate
        { TextEncoding::Utf8, bytes({ 0xF0, 0x9F, 0x93, 0x81 }), "\xF0\x9F\x93\x81" },
        { TextEncoding::Utf16, bytes({ 0xFF, 0xFE, 'h', 0, 0xE9, 0 }), "h\xC3\xA9" },
        { TextEncoding::Utf16, bytes({ 0xFE, 0xFF, 0, 'h', 0, 0xE9 }), "h\xC3\xA9" },
        { TextEncoding::Utf16, bytes({ 'h', 0, 'i', 0 }), "hi" },
        { TextEncoding::Utf16, bytes({ 0x3D, 0xD8, 0xC1, 0xDC }), "\xF0\x9F\x93\x81" },
        { TextEncoding::Utf16, bytes({ 'h', 0, 'i' }), std::nullopt },      // odd length
        { TextEncoding::Utf16, bytes({ 0x3D, 0xD8, 'x', 0 }), std::nullopt }, // lone high surrogate
        { TextEncoding::Utf16, bytes({ 0xC1, 0xDC }), std::nullopt },       // lone low surrogate
        { TextEncoding::Utf16, "", "" },
    };
    // PrintToString makes input with zero or invalid bytes readable in a failure message.
    for (auto& c : cases)
        EXPECT_EQ(decodeText(c.in, c.encoding), c.out) << encodingName(c.encoding) << " " << ::testing::PrintToString(c.in);
}

TEST(TextEncodingTest, EncodingFailsOnlyWhereTheTextCannotBeRepresented)
{
    EXPECT_EQ(encodeText("plain", TextEncoding::Ascii), "plain");
    EXPECT_FALSE(encodeText("caf\xC3\xA9", TextEncoding::Ascii));
    EXPECT_EQ(encodeText("caf\xC3\xA9", TextEncoding::Utf8), "caf\xC3\xA9");
    // Encoding writes a little-endian byte order mark first, then two bytes per unit, with a
    // surrogate pair for the last character.
    EXPECT_EQ(encodeText("h\xC3\xA9\xF0\x9F\x93\x81", TextEncoding::Utf16), bytes({ 0xFF, 0xFE, 'h', 0, 0xE9, 0, 0x3D, 0xD8, 0xC1, 0xDC }));
    // What is written reads back.
    std::string text = "mixed \xC3\xA9 \xE2\x80\x94 \xF0\x9F\x93\x81 text";
    EXPECT_EQ(decodeText(*encodeText(text, TextEncoding::Utf16), TextEncoding::Utf16), text);
    // The first six bytes are "mixed ", just before the first non-ASCII character.
    EXPECT_TRUE(isAscii(std::span(reinterpret_cast<const uint8_t*>(text.data()), 6)));
    EXPECT_FALSE(isAscii(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
}

TEST_F(EncodingTest, Utf16FilesRoundTripThroughTheService)
{
    Object base { { "path", "wide.txt" }, { "directory", "DOCUMENTS" }, { "encoding", "utf16" } };
    Object write = base;
    write.set("data", "h\xC3\xA9llo \xF0\x9F\x93\x81");
    EXPECT_FALSE(only(call("writeFile", write)).isRejection());
    EXPECT_EQ(readBytes(documents() / "wide.txt"), bytes({ 0xFF, 0xFE, 'h', 0, 0xE9, 0, 'l', 0, 'l', 0, 'o', 0, ' ', 0, 0x3D, 0xD8, 0xC1, 0xDC }));
    Object append = base;
    append.set("data", "!");
    EXPECT_FALSE(only(call("appendFile", append)).isRejection());
    // The appended text must follow directly, with no second byte order mark showing up as a
    // character in between.
    EXPECT_EQ(resultString(call("readFile", base), "data"), "h\xC3\xA9llo \xF0\x9F\x93\x81!");
    // A range that starts inside a character does not decode.
    Object part = base;
    // Offset 3 skips the mark and the low byte of "h", leaving an odd number of bytes.
    part.set("offset", 3);
    EXPECT_EQ(only(call("readFile", part)).message(), "'readFile' failed with: Can't decode data using encoding .utf16.");
}
