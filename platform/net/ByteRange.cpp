/*
 * Turns the text of a Range header and a file size into the byte span to send, both ends included.
 * parse checks the unit, then walks the comma-separated list from left to right and returns at the
 * first range that covers a byte of the file. A flag remembers whether a well-formed range was
 * seen, which at the end tells an unsatisfiable header from one to ignore.
 */
#include "platform/net/ByteRange.h"

#include <charconv>
#include <optional>

namespace calvento::platform {

namespace {

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// A position of digits only. One too large for 64 bits is still a valid
// position, only past any file: it saturates rather than turning the header
// into "broken syntax", which would answer the whole file instead of 416.
std::optional<std::uint64_t> number(std::string_view s)
{
    if (s.empty())
        return std::nullopt;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error == std::errc::result_out_of_range)
        return UINT64_MAX;
    if (error != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return value;
}

} // namespace

ByteRange ByteRange::parse(std::string_view header, std::uint64_t size)
{
    header = trim(header);
    auto equals = header.find('=');
    if (equals == std::string_view::npos)
        return {};
    auto unit = trim(header.substr(0, equals));
    // Setting bit 0x20 lower-cases an ASCII letter, so "Bytes" matches too; the size test comes
    // first and keeps the indexing in range.
    if (unit.size() != 5 || (unit[0] | 0x20) != 'b' || (unit[1] | 0x20) != 'y' || (unit[2] | 0x20) != 't'
        || (unit[3] | 0x20) != 'e' || (unit[4] | 0x20) != 's')
        return {};
    auto ranges = header.substr(equals + 1);
    bool anyValid = false;
    while (true) {
        auto comma = ranges.find(',');
        auto range = trim(ranges.substr(0, comma));
        auto dash = range.find('-');
        if (dash != std::string_view::npos) {
            auto first = trim(range.substr(0, dash));
            auto last = trim(range.substr(dash + 1));
            if (first.empty()) {
                // "-n": the last n bytes.
                if (auto suffix = number(last)) {
                    anyValid = true;
                    // With a size of 1000, "-200" gives 800 to 999 and "-5000" gives 0 to 999;
                    // "-0", or an empty file, counts as valid but selects nothing.
                    if (*suffix > 0 && size > 0)
                        return { Kind::Partial, *suffix >= size ? 0 : size - *suffix, size - 1 };
                }
            } else if (auto start = number(first)) {
                // An open end such as "500-" becomes the largest value and is clamped below: with
                // a size of 1000 it gives 500 to 999.
                auto end = last.empty() ? std::optional<std::uint64_t>(UINT64_MAX) : number(last);
                if (end && *end >= *start) {
                    anyValid = true;
                    if (*start < size)
                        return { Kind::Partial, *start, *end < size ? *end : size - 1 };
                }
            }
        }
        if (comma == std::string_view::npos)
            break;
        ranges = ranges.substr(comma + 1);
    }
    if (anyValid)
        return { Kind::Unsatisfiable, 0, 0 };
    return {};
}

} // namespace calvento::platform
