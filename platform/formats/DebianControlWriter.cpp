/*
 * Builds a control paragraph as text, one checked field at a time. Calls append to the same buffer
 * and return the writer for chaining; the first refusal is stored, later calls then do nothing,
 * and finish() returns that error in place of the text. Field values are refused rather than
 * repaired, while the lines of the extended description are folded.
 */
#include "platform/formats/DebianControlWriter.h"

#include "platform/formats/KeyFileWriter.h"

namespace calvento::platform {

namespace {

bool isFieldName(std::string_view name)
{
    if (name.empty() || name.front() == '-' || name.front() == '#')
        return false;
    for (char c : name) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    }
    return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

} // namespace

// A gap is only noted when met and written before the next visible character, which trims both
// ends: "\ta\n b " gives "a b".
std::string foldToLine(std::string_view text)
{
    std::string out;
    bool space = false;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f || c == ' ') {
            space = true;
            continue;
        }
        if (space && !out.empty())
            out += ' ';
        space = false;
        out += char(c);
    }
    return out;
}

DebianControlWriter& DebianControlWriter::field(std::string_view name, std::string_view value)
{
    if (m_error)
        return *this;
    if (!isFieldName(name)) {
        m_error = Error { "debian-control", 0, "not a control field name: " + std::string(name) };
        return *this;
    }
    auto problem = [&]() -> std::string {
        if (value.empty() || isBlank(value.front()) || isBlank(value.back()))
            return "an empty value, or one with blanks around it";
        if (!isUtf8(value))
            return "not UTF-8 text";
        if (firstControlCharacter(value))
            return "a line break or control character would start a field of its own";
        return {};
    }();
    if (!problem.empty()) {
        m_error = Error { "debian-control", 0, std::string(name) + ": " + problem };
        return *this;
    }
    m_text += std::string(name) + ": " + std::string(value) + "\n";
    return *this;
}

// Splits the extended text at newlines and folds each piece: "One\n\n  two" is written as " One",
// " ." and " two". A final newline adds no empty line, and an empty text leaves the synopsis
// alone.
DebianControlWriter& DebianControlWriter::description(std::string_view synopsis, std::string_view extended)
{
    field("Description", synopsis);
    if (m_error)
        return *this;
    size_t at = 0;
    while (at < extended.size()) {
        auto end = extended.find('\n', at);
        auto line = foldToLine(extended.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        at = end == std::string_view::npos ? extended.size() : end + 1;
        // Lines already appended stay in m_text, but finish() looks at the error first.
        if (!isUtf8(line)) {
            m_error = Error { "debian-control", 0, "Description: not UTF-8 text" };
            return *this;
        }
        // A line of its own "." marks an empty line; any other text after
        // the leading space is shown as it is.
        m_text += line.empty() || line == "." ? " .\n" : " " + line + "\n";
    }
    return *this;
}

Result<std::string> DebianControlWriter::finish() const
{
    if (m_error)
        return *m_error;
    return m_text;
}

} // namespace calvento::platform
