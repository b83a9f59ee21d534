/*
 * Writes key files with a typed call per value and reads back simple parts of them. A value is
 * checked and escaped by the helpers at the top, then passes through line(), the one place where
 * key lines are appended. The first failure, from there or from the constructor, is stored;
 * further calls then change nothing and finish() returns the error. The two Exec writers share the
 * set of characters that force quotes but differ in their escapes, and parseDbusExec undoes the
 * D-Bus form.
 */
#include "platform/formats/KeyFileWriter.h"

#include <cstdio>

namespace calvento::platform {

namespace {

Error refused(std::string_view key, const std::string& why)
{
    return Error { "key-file", 0, std::string(key) + "=: " + why };
}

std::string describe(unsigned char c)
{
    char text[8];
    std::snprintf(text, sizeof text, "U+%04X", c);
    return text;
}

// The characters that make an Exec argument need its double quotes.
constexpr std::string_view kExecReserved = " \t\n\"'\\><~|&;$*?#()`";

// Narrow enough that a key can hold no "=", bracket or line break, which would change how the line
// is read. A localized key such as Name[de] is refused as well.
bool isKeyName(std::string_view key)
{
    if (key.empty())
        return false;
    for (char c : key) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

// The escapes every string-like value shares: a backslash doubles, and a
// leading space would be lost to the parser's trimming.
std::string escapeCommon(std::string_view value, bool escapeSemicolon)
{
    // Line breaks and tabs reach this point only from localized strings; in the other cases
    // checkedText or quoteExecArgument has refused them already.
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == '\\')
            out += "\\\\";
        else if (c == ' ' && i == 0)
            out += "\\s";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else if (c == ';' && escapeSemicolon)
            out += "\\;";
        else
            out += c;
    }
    return out;
}

Result<std::string> checkedText(std::string_view value, bool allowLineControls)
{
    if (!isUtf8(value))
        return Error { "key-file", 0, "not UTF-8 text" };
    for (unsigned char c : value) {
        bool lineControl = c == '\n' || c == '\t' || c == '\r';
        if ((c < 0x20 || c == 0x7f) && !(allowLineControls && lineControl))
            return Error { "key-file", 0, "the control character " + describe(c) + " cannot be written" };
    }
    return std::string(value);
}

Result<std::string> stringValue(std::string_view value, bool locale, bool inList)
{
    auto text = checkedText(value, locale);
    if (!text.ok())
        return text;
    return escapeCommon(*text, inList);
}

// Each entry is escaped on its own, so a leading space is kept in every one and not just in the
// first. {"a;b", "c"} gives a\;b;c; and an empty vector gives an empty value.
Result<std::string> listValue(const std::vector<std::string>& values, bool locale)
{
    std::string out;
    for (auto& v : values) {
        if (v.empty())
            return Error { "key-file", 0, "an empty entry in a list" };
        auto one = stringValue(v, locale, true);
        if (!one.ok())
            return one;
        out += *one + ";";
    }
    return out;
}

} // namespace

bool isUtf8(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        // The lead byte tells the length. A continuation byte (0x80 to 0xBF) or one from 0xF8 up
        // matches none of the patterns and gives 0.
        size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        uint32_t point = length == 1 ? c : length == 2 ? (c & 0x1f) : length == 3 ? (c & 0x0f) : (c & 0x07);
        for (size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next >> 6) != 0x2)
                return false;
            point = (point << 6) | (next & 0x3f);
        }
        // Overlong forms, surrogates and points past Unicode are not UTF-8.
        static constexpr uint32_t kSmallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
        // C0 80 decodes to 0, below the 0x80 that a two-byte form must reach, so it is refused as
        // overlong.
        if (point < kSmallest[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff))
            return false;
        i += length;
    }
    return true;
}

std::optional<unsigned char> firstControlCharacter(std::string_view text)
{
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f)
            return c;
    }
    return std::nullopt;
}

// Quoting and the doubling of "%" are independent: 50% becomes 50%% with no quotes, while a b
// becomes "a b". Inside quotes four characters take a backslash, so an argument "x\y z" becomes
// "x\\y z" here and, once exec() has escaped the whole string, "x\\\\y z" in the file.
Result<std::string> quoteExecArgument(std::string_view argument)
{
    // Compared whole: "%u" alone stays a field code, but "x%u" is literal text and becomes x%%u.
    if (argument == kUrlFieldCode)
        return std::string(argument);
    if (!isUtf8(argument))
        return Error { "key-file", 0, "an Exec argument is not UTF-8 text" };
    if (auto c = firstControlCharacter(argument))
        return Error { "key-file", 0, "an Exec argument holds the control character " + describe(*c) };
    // An empty argument needs its quotes, or it would vanish from the command line.
    bool quote = argument.empty() || argument.find_first_of(kExecReserved) != std::string::npos;
    std::string out;
    for (char c : argument) {
        if (c == '%')
            out += "%%";
        else if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            out += std::string("\\") + c;
        else
            out += c;
    }
    return quote ? "\"" + out + "\"" : out;
}

// Splits at spaces and strips one level of quoting; a word is either quoted from end to end or
// bare throughout. A value that is empty or only spaces holds no program and gives none.
std::optional<std::vector<std::string>> parseDbusExec(std::string_view value)
{
    std::vector<std::string> argv;
    size_t i = 0;
    while (i < value.size()) {
        if (value[i] == ' ') {
            ++i;
            continue;
        }
        std::string argument;
        if (value[i] == '"') {
            ++i;
            bool closed = false;
            while (i < value.size()) {
                char c = value[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\') {
                    // Only the three escapes that dbusExec writes are accepted; a backslash at the
                    // end or before another character refuses the whole value.
                    if (i >= value.size() || std::string_view("\"$`").find(value[i]) == std::string_view::npos)
                        return std::nullopt;
                    c = value[i++];
                }
                argument += c;
            }
            // After the closing quote must come a space or the end, so "a"b is refused and not
            // joined into one word.
            if (!closed || (i < value.size() && value[i] != ' '))
                return std::nullopt;
        } else {
            while (i < value.size() && value[i] != ' ') {
                if (kExecReserved.find(value[i]) != std::string_view::npos)
                    return std::nullopt;
                argument += value[i++];
            }
        }
        argv.push_back(std::move(argument));
    }
    if (argv.empty())
        return std::nullopt;
    return argv;
}

// Lines before the first header are skipped and the second header ends the search. The key must
// stand at the line's start with "=" directly after it, so Exec does not match ExecStart=, nor a
// line with a space before the "=".
std::optional<std::string> keyFileValue(std::string_view text, std::string_view key)
{
    bool inFirstGroup = false;
    size_t at = 0;
    while (at < text.size()) {
        auto end = text.find('\n', at);
        auto line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? text.size() : end + 1;
        if (!line.empty() && line.front() == '[') {
            if (inFirstGroup)
                return std::nullopt;
            inFirstGroup = true;
            continue;
        }
        if (inFirstGroup && line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=')
            return std::string(line.substr(key.size() + 1));
    }
    return std::nullopt;
}

bool isDbusBusName(std::string_view name)
{
    if (name.empty() || name.size() > 255 || name.front() == '.' || name.back() == '.')
        return false;
    // Counts the dots plus one, so "org.example.App" has 3 elements and "app" has 1, which is too
    // few.
    int elements = 1;
    bool elementStart = true;
    for (char c : name) {
        if (c == '.') {
            if (elementStart)
                return false;
            ++elements;
            elementStart = true;
            continue;
        }
        bool digit = c >= '0' && c <= '9';
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || digit || c == '_' || c == '-';
        if (!ok || (elementStart && digit))
            return false;
        elementStart = false;
    }
    return elements >= 2;
}

KeyFileWriter::KeyFileWriter(std::string_view group)
{
    if (group.empty() || group.find_first_of("[]") != std::string_view::npos || firstControlCharacter(group))
        m_error = Error { "key-file", 0, "not a group name: " + std::string(group) };
    m_text = "[" + std::string(group) + "]\n";
}

// Takes the outcome of the checks as it is, value or error, so most typed calls can pass a
// helper's result straight on. The key is checked first, so a bad key is what gets reported when
// both are wrong.
void KeyFileWriter::line(std::string_view key, Result<std::string> value)
{
    if (m_error)
        return;
    if (!isKeyName(key)) {
        m_error = Error { "key-file", 0, "not a key name: " + std::string(key) };
        return;
    }
    if (!value.ok()) {
        m_error = refused(key, value.error().description);
        return;
    }
    m_text += std::string(key) + "=" + *value + "\n";
}

KeyFileWriter& KeyFileWriter::string(std::string_view key, std::string_view value)
{
    line(key, stringValue(value, false, false));
    return *this;
}

KeyFileWriter& KeyFileWriter::localeString(std::string_view key, std::string_view value)
{
    line(key, stringValue(value, true, false));
    return *this;
}

KeyFileWriter& KeyFileWriter::strings(std::string_view key, const std::vector<std::string>& values)
{
    line(key, listValue(values, false));
    return *this;
}

KeyFileWriter& KeyFileWriter::localeStrings(std::string_view key, const std::vector<std::string>& values)
{
    line(key, listValue(values, true));
    return *this;
}

KeyFileWriter& KeyFileWriter::boolean(std::string_view key, bool value)
{
    line(key, std::string(value ? "true" : "false"));
    return *this;
}

KeyFileWriter& KeyFileWriter::exec(std::string_view key, const std::vector<std::string>& argv)
{
    if (argv.empty() || argv.front().empty() || argv.front() == kUrlFieldCode) {
        line(key, Error { "key-file", 0, "no program to run" });
        return *this;
    }
    std::string command;
    for (auto& argument : argv) {
        auto quoted = quoteExecArgument(argument);
        if (!quoted.ok()) {
            line(key, std::move(quoted).error());
            return *this;
        }
        // No quoted argument is empty, so command is empty only before the first one and the space
        // goes in between.
        command += (command.empty() ? "" : " ") + *quoted;
    }
    // The string escapes apply on top of the quoting: a backslash doubles.
    line(key, escapeCommon(command, false));
    return *this;
}

// Differs from exec() in what it leaves alone: "%" is not doubled, "%u" has no special meaning and
// no key file escapes are added. With a backslash refused in the input, those in the output are
// escapes added here.
KeyFileWriter& KeyFileWriter::dbusExec(std::string_view key, const std::vector<std::string>& argv)
{
    if (argv.empty() || argv.front().empty()) {
        line(key, Error { "key-file", 0, "no program to run" });
        return *this;
    }
    std::string command;
    for (auto& argument : argv) {
        if (!isUtf8(argument)) {
            line(key, Error { "key-file", 0, "an Exec argument is not UTF-8 text" });
            return *this;
        }
        if (auto c = firstControlCharacter(argument)) {
            line(key, Error { "key-file", 0, "an Exec argument holds the control character " + describe(*c) });
            return *this;
        }
        if (argument.find('\\') != std::string::npos) {
            line(key, Error { "key-file", 0, "an Exec argument holds a backslash: " + argument });
            return *this;
        }
        bool quote = argument.empty() || argument.find_first_of(kExecReserved) != std::string::npos;
        std::string quoted;
        for (char c : argument) {
            // These three are in kExecReserved too, so a backslash is added only where the quotes
            // are: a$b becomes "a\$b".
            if (c == '"' || c == '`' || c == '$')
                quoted += '\\';
            quoted += c;
        }
        command += (command.empty() ? "" : " ") + (quote ? "\"" + quoted + "\"" : quoted);
    }
    line(key, command);
    return *this;
}

Result<std::string> KeyFileWriter::finish() const
{
    if (m_error)
        return *m_error;
    return m_text;
}

} // namespace calvento::platform
