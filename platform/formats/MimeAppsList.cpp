/*
 * Edits a list of MIME type associations line by line, so that lines it does not need to change
 * keep their text. parse() stores each line with its raw text, the group it falls in and its key,
 * and text() joins them again. Look-ups go by group and key; a line without a key, such as a
 * header, comment or blank, is only carried along. After a removal dropEmptyGroups() clears the
 * headers left without keys.
 */
#include "platform/formats/MimeAppsList.h"

#include "platform/formats/KeyFileWriter.h"

#include <algorithm>

namespace calvento::platform {

namespace {

bool isTokenCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
        || std::string_view("!#$&^_.+-").find(c) != std::string_view::npos;
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool isHeaderText(std::string_view text)
{
    auto t = trim(text);
    return !t.empty() && t.front() == '[';
}

} // namespace

bool isMimeType(std::string_view type)
{
    auto slash = type.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == type.size())
        return false;
    auto major = type.substr(0, slash), minor = type.substr(slash + 1);
    return std::all_of(major.begin(), major.end(), isTokenCharacter)
        && std::all_of(minor.begin(), minor.end(), isTokenCharacter);
}

bool isDesktopId(std::string_view id)
{
    constexpr std::string_view kSuffix = ".desktop";
    // The size test is strict so that ".desktop" with no name before it is refused.
    if (id.size() <= kSuffix.size() || id.substr(id.size() - kSuffix.size()) != kSuffix)
        return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
            || c == '.';
    });
}

// Only the key is trimmed; the raw line is kept for text(). " text/html = a.desktop;" gets the key
// text/html and keeps its spaces. A final newline adds no extra line.
MimeAppsList MimeAppsList::parse(std::string_view text)
{
    MimeAppsList list;
    std::string group;
    size_t at = 0;
    while (at < text.size()) {
        auto end = text.find('\n', at);
        auto raw = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? text.size() : end + 1;
        Line line { std::string(raw), {}, {} };
        auto t = trim(raw);
        if (!t.empty() && t.front() == '[' && t.back() == ']') {
            group = std::string(t.substr(1, t.size() - 2));
        } else if (!t.empty() && t.front() != '#') {
            if (auto equals = t.find('='); equals != std::string_view::npos)
                line.key = std::string(trim(t.substr(0, equals)));
        }
        // A header gets the name it opens, which is what setValue() and dropEmptyGroups() match it
        // by.
        line.group = group;
        list.m_lines.push_back(std::move(line));
    }
    return list;
}

std::vector<MimeAppsList::Line>::iterator MimeAppsList::findKey(std::string_view group, std::string_view key)
{
    return std::find_if(m_lines.begin(), m_lines.end(),
        [&](const Line& l) { return !l.key.empty() && l.group == group && l.key == key; });
}

std::optional<std::string> MimeAppsList::defaultFor(std::string_view mimeType) const
{
    for (auto& l : m_lines) {
        if (!l.key.empty() && l.group == kDefaultApplicationsGroup && l.key == mimeType)
            return std::string(trim(std::string_view(l.text).substr(l.text.find('=') + 1)));
    }
    return std::nullopt;
}

// An existing key is replaced where it stands, at its first occurrence if there are several. A new
// one goes below the group's last key or header.
void MimeAppsList::setValue(std::string_view group, std::string_view key, const std::string& value)
{
    std::string text = std::string(key) + "=" + value;
    if (auto it = findKey(group, key); it != m_lines.end()) {
        it->text = text;
        return;
    }
    // At the end of the group's last block, or in a new group at the end.
    auto last = m_lines.end();
    for (auto it = m_lines.begin(); it != m_lines.end(); ++it) {
        // Blank lines and comments do not count, so with "[G]", "a=1", "" and then "[H]" a new key
        // of G lands right after a=1 and not after the blank line.
        if (it->group == group && (!it->key.empty() || isHeaderText(it->text)))
            last = it;
    }
    Line line { text, std::string(group), std::string(key) };
    if (last == m_lines.end()) {
        if (!m_lines.empty() && !trim(m_lines.back().text).empty())
            m_lines.push_back({ "", m_lines.back().group, {} });
        m_lines.push_back({ "[" + std::string(group) + "]", std::string(group), {} });
        m_lines.push_back(std::move(line));
        return;
    }
    m_lines.insert(last + 1, std::move(line));
}

// The value is built and checked in full before the list is touched, so a bad id leaves it
// unchanged. The ids keep their order, each followed by ";".
Result<void> MimeAppsList::setDefault(std::string_view mimeType, const std::vector<std::string>& desktopIds)
{
    if (!isMimeType(mimeType))
        return Error { "mimeapps", 0, "not a MIME type: " + std::string(mimeType) };
    std::string value;
    for (auto& id : desktopIds) {
        if (!isDesktopId(id))
            return Error { "mimeapps", 0, "not a desktop file id: " + id };
        value += id + ";";
    }
    setValue(kDefaultApplicationsGroup, mimeType, value);
    return {};
}

// The value goes in as one piece, not checked as a list of ids; refusing control characters keeps
// it on one line.
Result<void> MimeAppsList::restoreDefault(std::string_view mimeType, std::string_view value)
{
    if (!isMimeType(mimeType))
        return Error { "mimeapps", 0, "not a MIME type: " + std::string(mimeType) };
    if (firstControlCharacter(value))
        return Error { "mimeapps", 0, "the value of " + std::string(mimeType) + " holds a control character" };
    setValue(kDefaultApplicationsGroup, mimeType, std::string(value));
    return {};
}

// Looks at the whole list, so groups that had no keys before the change go too, as do blank lines
// at the end.
void MimeAppsList::dropEmptyGroups()
{
    std::vector<Line> kept;
    for (size_t i = 0; i < m_lines.size(); ++i) {
        auto& l = m_lines[i];
        bool header = l.key.empty() && isHeaderText(l.text);
        if (header) {
            bool hasKey = false;
            // Stops at a repeated header of the same name, so each block is judged by its own
            // keys.
            for (size_t k = i + 1; k < m_lines.size() && m_lines[k].group == l.group; ++k) {
                if (isHeaderText(m_lines[k].text))
                    break;
                hasKey = hasKey || !m_lines[k].key.empty();
            }
            if (!hasKey) {
                // The header and the blank lines of its empty group go.
                size_t k = i + 1;
                while (k < m_lines.size() && m_lines[k].key.empty() && trim(m_lines[k].text).empty())
                    ++k;
                i = k - 1;
                continue;
            }
        }
        kept.push_back(l);
    }
    while (!kept.empty() && trim(kept.back().text).empty())
        kept.pop_back();
    m_lines = std::move(kept);
}

void MimeAppsList::removeDefault(std::string_view mimeType)
{
    if (auto it = findKey(kDefaultApplicationsGroup, mimeType); it != m_lines.end()) {
        m_lines.erase(it);
        dropEmptyGroups();
    }
}

// Goes through the keyed lines of every group, not just the defaults. Only a line that names the
// id is rewritten: x/y=a.desktop;b.desktop; without a.desktop becomes x/y=b.desktop; and a line
// with no ids left is erased.
bool MimeAppsList::forget(std::string_view desktopId)
{
    bool changed = false;
    for (auto it = m_lines.begin(); it != m_lines.end();) {
        if (it->key.empty()) {
            ++it;
            continue;
        }
        auto value = std::string_view(it->text).substr(it->text.find('=') + 1);
        std::string rest;
        bool had = false;
        size_t at = 0;
        while (at <= value.size()) {
            auto end = value.find(';', at);
            auto one = trim(value.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
            if (one == desktopId)
                had = true;
            else if (!one.empty())
                rest += std::string(one) + ";";
            if (end == std::string_view::npos)
                break;
            at = end + 1;
        }
        if (!had) {
            ++it;
            continue;
        }
        changed = true;
        if (rest.empty()) {
            it = m_lines.erase(it);
        } else {
            it->text = it->key + "=" + rest;
            ++it;
        }
    }
    // Done after the loop because it replaces m_lines, which would invalidate the iterator.
    if (changed)
        dropEmptyGroups();
    return changed;
}

// Headers, comments and blank lines alone count as empty.
bool MimeAppsList::empty() const
{
    return std::none_of(m_lines.begin(), m_lines.end(), [](const Line& l) { return !l.key.empty(); });
}

std::string MimeAppsList::text() const
{
    std::string out;
    for (auto& l : m_lines)
        out += l.text + "\n";
    return out;
}

} // namespace calvento::platform
