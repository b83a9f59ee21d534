/*
 * Turns strings files into tables of keys and values and picks the table that fits a bundle's
 * languages. loadLocalizedStrings() goes through the preferred localizations, readStringsFile()
 * tells property lists from plain text by the first bytes, and parseStringsText() brings the text
 * to UTF-8 without a byte order mark before a Parser reads it. The Parser moves forward through
 * the text, and its first error ends the parse without a partial table.
 */
#include "platform/LocalizedStrings.h"

#include <fstream>
#include <sstream>

namespace calvento::platform {

namespace {

// Each length has its own lead byte, and every continuation byte carries six bits. The euro sign,
// 0x20AC, takes the three-byte branch: 0x20AC >> 12 is 2, giving E2, and then come 82 and AC.
void appendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// UTF-16 with a byte order mark to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(std::string_view bytes, bool bigEndian)
{
    std::string out;
    auto unit = [&](size_t i) -> uint32_t {
        auto a = uint8_t(bytes[i]), b = uint8_t(bytes[i + 1]);
        return bigEndian ? (a << 8 | b) : (b << 8 | a);
    };
    // Starts past the two bytes of the mark. A single byte left over at the end is ignored.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
        uint32_t cp = unit(i);
        if (cp >= 0xD800 && cp < 0xDC00 && i + 3 < bytes.size()) {
            uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            } else {
                // Only the high half is replaced; the unit after it is decoded by itself in the
                // next round.
                cp = 0xFFFD;
            }
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        appendUtf8(out, cp);
    }
    return out;
}

bool isWordChar(char c)
{
    // Bytes outside ASCII are not word characters, so such text must be quoted. '/' is one, so
    // "a//b" is a single word and holds no comment.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' || c == '+'
        || c == '/' || c == ':' || c == '.' || c == '-';
}

class Parser {
public:
    explicit Parser(std::string_view text) : m_text(text) { }

    Result<StringsTable> parse()
    {
        StringsTable table;
        while (true) {
            CALVENTO_TRY_VOID(skipSpace());
            if (atEnd())
                return table;
            auto key = CALVENTO_TRY(token());
            CALVENTO_TRY_VOID(skipSpace());
            // A key with no '=' stands for itself: "Cancel"; maps Cancel to Cancel.
            std::string value = key;
            if (peek() == '=') {
                ++m_pos;
                CALVENTO_TRY_VOID(skipSpace());
                value = CALVENTO_TRY(token());
                CALVENTO_TRY_VOID(skipSpace());
            }
            if (peek() != ';')
                return fail("expected ';'");
            ++m_pos;
            // A repeated key keeps its last value.
            table.insert_or_assign(std::move(key), std::move(value));
        }
    }

private:
    bool atEnd() const { return m_pos >= m_text.size(); }
    // The '\0' given at the end matches none of the characters tested for, so callers need no
    // bounds check.
    char peek() const { return atEnd() ? '\0' : m_text[m_pos]; }
    // The position counts bytes of the UTF-8 text given to the Parser, after any conversion and
    // without the mark.
    Error fail(std::string why) const { return Error { "strings", 0, why + " at byte " + std::to_string(m_pos) }; }

    Result<void> skipSpace()
    {
        while (!atEnd()) {
            char c = m_text[m_pos];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++m_pos;
            } else if (m_text.substr(m_pos, 2) == "//") {
                while (!atEnd() && m_text[m_pos] != '\n')
                    ++m_pos;
            } else if (m_text.substr(m_pos, 2) == "/*") {
                auto end = m_text.find("*/", m_pos + 2);
                if (end == std::string_view::npos)
                    return fail("unterminated comment");
                m_pos = end + 2;
            } else {
                break;
            }
        }
        return {};
    }

    Result<std::string> token()
    {
        if (peek() == '"')
            return quoted();
        size_t start = m_pos;
        while (!atEnd() && isWordChar(m_text[m_pos]))
            ++m_pos;
        if (m_pos == start)
            return fail("expected a string");
        return std::string(m_text.substr(start, m_pos - start));
    }

    Result<std::string> quoted()
    {
        ++m_pos; // opening quote
        std::string out;
        while (true) {
            if (atEnd())
                return fail("unterminated string");
            char c = m_text[m_pos++];
            if (c == '"')
                return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (atEnd())
                return fail("unterminated escape");
            char e = m_text[m_pos++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '0': out += '\0'; break;
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'v': out += '\v'; break;
            case 'U':
            case 'u': {
                uint32_t cp = CALVENTO_TRY(hex4());
                if (cp >= 0xD800 && cp < 0xDC00 && m_text.substr(m_pos, 2) == "\\U") {
                    m_pos += 2;
                    uint32_t low = CALVENTO_TRY(hex4());
                    // Both escapes are used up by now, so a high half with a wrong second half
                    // yields one U+FFFD for the two.
                    cp = (low >= 0xDC00 && low < 0xE000) ? 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00) : 0xFFFD;
                } else if (cp >= 0xD800 && cp < 0xE000) {
                    cp = 0xFFFD;
                }
                appendUtf8(out, cp);
                break;
            }
            default: out += e; break; // \" \\ \' and anything else stand for themselves
            }
        }
    }

    Result<uint32_t> hex4()
    {
        // Exactly four digits are taken, so in "\U00e9s" the s is ordinary text after U+00E9.
        if (m_pos + 4 > m_text.size())
            return fail("short \\U escape");
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            char h = m_text[m_pos++];
            v <<= 4;
            if (h >= '0' && h <= '9')
                v |= uint32_t(h - '0');
            else if (h >= 'a' && h <= 'f')
                v |= uint32_t(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                v |= uint32_t(h - 'A' + 10);
            else
                return fail("bad \\U escape");
        }
        return v;
    }

    std::string_view m_text;
    size_t m_pos { 0 };
};

} // namespace

Result<StringsTable> parseStringsText(std::string_view bytes)
{
    // The converted string is a temporary that lasts until the return statement is done; the
    // Parser only views it, and the table holds copies.
    if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE)
        return Parser(utf16ToUtf8(bytes, false)).parse();
    if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFE && uint8_t(bytes[1]) == 0xFF)
        return Parser(utf16ToUtf8(bytes, true)).parse();
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    return Parser(bytes).parse();
}

Result<StringsTable> readStringsFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return Error { "strings", 0, "Cannot read " + file.string() };
    std::ostringstream buffer;
    buffer << in.rdbuf();
    auto bytes = buffer.str();
    if (bytes.starts_with("bplist") || bytes.starts_with("<?xml")) {
        auto plist = CALVENTO_TRY(readPropertyList(file));
        StringsTable table;
        // Entries that are not strings are left out, and a root that is not a dictionary gives an
        // empty table.
        if (auto* dict = plist.asObject())
            for (auto& [k, v] : *dict)
                if (auto* s = v.asString())
                    table.insert_or_assign(k, *s);
        return table;
    }
    return parseStringsText(bytes);
}

StringsTable loadLocalizedStrings(const Bundle& bundle, std::string_view tableName)
{
    for (auto& localization : bundle.preferredLocalizations()) {
        auto file = bundle.resourcePath() / (localization + ".lproj") / (std::string(tableName) + ".strings");
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec))
            continue;
        // A table that fails to parse is passed over for the next localization. Tables are not
        // merged: a key absent from the one returned is not looked up in the others.
        if (auto table = readStringsFile(file); table.ok())
            return std::move(table).value();
    }
    return {};
}

} // namespace calvento::platform
