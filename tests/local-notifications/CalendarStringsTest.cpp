// The user's calendar (local time, clock changes) and the strings-table parser.

#include "NotificationTestSupport.h"

#include "platform/LocalizedStrings.h"
#include "platform/notifications/NotificationCalendar.h"

namespace calvento::testing {
namespace {

using platform::CalendarUnit;
using platform::DateComponents;
using platform::NotificationCalendar;

// Checks calendar arithmetic in a zone with clock changes, and the parser that turns strings-table
// text into a key-to-value map. The calendar tests run tables of cases against a fresh
// Europe/Berlin calendar: inputs and expected results are UTC instants, while the rules under test
// work on local time, one hour ahead of UTC in winter and two in summer. The parser tests pass
// text straight in and compare values as UTF-8 bytes. The tests share no state, so they can run in
// any order.
std::shared_ptr<NotificationCalendar> berlin() { return NotificationCalendar::create("Europe/Berlin").value(); }

TEST(NotificationCalendar, AddKeepsTheLocalTimeOfDayAndClampsTheDay)
{
    auto calendar = berlin();
    struct Case {
        const char* from;
        CalendarUnit unit;
        int64_t amount;
        const char* expected;
    };
    // The first two rows start from the same instant: one day keeps 12:00 on the clock and spans
    // only 23 real hours, while 24 hours lands on 13:00 CEST. In the October row the second 02:30
    // would be 01:30Z, so 00:30Z pins the earlier one.
    Case cases[] = {
        { "2027-03-27T11:00:00Z", CalendarUnit::Day, 1, "2027-03-28T10:00:00Z" },     // 12:00 CET -> 12:00 CEST
        { "2027-03-27T11:00:00Z", CalendarUnit::Hour, 24, "2027-03-28T11:00:00Z" },   // elapsed time
        { "2027-01-31T11:00:00Z", CalendarUnit::Month, 1, "2027-02-28T11:00:00Z" },   // no 31 February
        { "2028-02-29T11:00:00Z", CalendarUnit::Year, 1, "2029-02-28T11:00:00Z" },
        { "2027-03-21T01:30:00Z", CalendarUnit::WeekOfYear, 1, "2027-03-28T01:30:00Z" }, // 02:30 is skipped: 03:30 CEST
        { "2027-10-30T00:30:00Z", CalendarUnit::Day, 1, "2027-10-31T00:30:00Z" },     // 02:30 twice: the first one
        { "2027-01-01T00:00:00Z", CalendarUnit::Second, 90, "2027-01-01T00:01:30Z" },
    };
    for (auto& c : cases) {
        auto result = calendar->add(at(c.from), c.unit, c.amount);
        ASSERT_TRUE(result) << c.from;
        EXPECT_EQ(result->toIsoString(), c.expected) << c.from << " + " << c.amount;
    }
    // 2^40 years is out of range and must give an empty result, not a wrapped date.
    EXPECT_FALSE(calendar->add(at("2027-01-01T00:00:00Z"), CalendarUnit::Year, int64_t(1) << 40));
}

TEST(NotificationCalendar, NextMatchFindsTheFirstMomentAfter)
{
    auto calendar = berlin();
    struct Case {
        const char* name;
        DateComponents components;
        const char* after;
        std::optional<std::string> expected;
    };
    // Fields left unset match anything above the set ones and start at their lowest value below
    // them. Weekday 2 after Friday 1 January therefore gives Monday the 4th at 00:00 local, which
    // is 23:00Z on the 3rd.
    std::vector<Case> cases = {
        { "hour alone means its first second", { .hour = 8 }, "2027-01-04T12:00:00Z", "2027-01-05T07:00:00Z" },
        { "minute repeats every hour", { .minute = 30 }, "2027-01-04T12:40:00Z", "2027-01-04T13:30:00Z" },
        { "weekday 2 is Monday", { .weekday = 2 }, "2027-01-01T12:00:00Z", "2027-01-03T23:00:00Z" },
        { "strictly after", { .hour = 8, .minute = 30 }, "2027-01-05T07:30:00Z", "2027-01-06T07:30:00Z" },
        { "a skipped local time moves past the gap", { .hour = 2, .minute = 30 }, "2027-03-27T12:00:00Z", "2027-03-28T01:30:00Z" },
        { "29 February", { .month = 2, .day = 29 }, "2027-01-01T00:00:00Z", "2028-02-28T23:00:00Z" },
        { "a year gone by", { .year = 2020 }, "2027-01-01T00:00:00Z", std::nullopt },
        { "31 April never comes", { .month = 4, .day = 31 }, "2027-01-01T00:00:00Z", std::nullopt },
        { "hour 24", { .hour = 24 }, "2027-01-01T00:00:00Z", std::nullopt },
        { "weekday 8", { .weekday = 8 }, "2027-01-01T00:00:00Z", std::nullopt },
        { "no field", {}, "2027-01-01T00:00:00Z", std::nullopt },
    };
    for (auto& c : cases) {
        auto next = calendar->nextMatch(c.components, at(c.after));
        if (!c.expected) {
            // The streamed text is evaluated only when the expectation fails, so next holds a
            // value whenever it is dereferenced here.
            EXPECT_FALSE(next) << c.name << ": " << next->toIsoString();
            continue;
        }
        ASSERT_TRUE(next) << c.name;
        EXPECT_EQ(next->toIsoString(), *c.expected) << c.name;
    }
}

TEST(NotificationCalendar, UnknownZonesAreRefused)
{
    EXPECT_FALSE(NotificationCalendar::create("Mars/Olympus_Mons").ok());
    EXPECT_EQ(NotificationCalendar::create("UTC").value()->zoneName(), "UTC");
}

TEST(StringsTable, ParsesTheFormsATableUses)
{
    // The doubled backslashes leave the escapes for the parser to decode. \UD83D\UDE00 is a
    // surrogate pair that must join into one code point, four bytes in UTF-8. A key with no value
    // stands for itself.
    auto table = platform::parseStringsText(
        "/* comment */ \"a\" = \"A\";\n// line comment\nplain = word;\n\"esc\" = \"tab\\tquote\\\" \\U00e9 \\UD83D\\UDE00\";\n\"same\";\n\"a\" = \"last wins\";");
    ASSERT_TRUE(table.ok()) << table.error().description;
    EXPECT_EQ(table->at("a"), "last wins");
    EXPECT_EQ(table->at("plain"), "word");
    EXPECT_EQ(table->at("esc"), "tab\tquote\" \xC3\xA9 \xF0\x9F\x98\x80");
    EXPECT_EQ(table->at("same"), "same");
}

TEST(StringsTable, ReadsUtf16WithAByteOrderMark)
{
    std::string text = "\"k\" = \"\xC3\xA4\";";
    // FF FE marks little-endian order, so each unit below is written low byte first.
    std::string utf16 = "\xFF\xFE";
    for (unsigned char c : std::string("\"k\" = \"")) {
        utf16 += char(c);
        // Appended as a char, because a "\0" literal would count as an empty string and add
        // nothing.
        utf16 += '\0';
    }
    // The unit E4 00 is U+00E4, expected back as the two UTF-8 bytes C3 A4.
    utf16 += "\xE4";
    utf16 += '\0';
    utf16 += "\"";
    utf16 += '\0';
    utf16 += ";";
    utf16 += '\0';
    auto table = platform::parseStringsText(utf16);
    ASSERT_TRUE(table.ok()) << table.error().description;
    EXPECT_EQ(table->at("k"), "\xC3\xA4");
}

TEST(StringsTable, RejectsMalformedText)
{
    // In order: no closing semicolon, no value, a key whose quote closes only before b, an
    // unclosed comment, and a \U escape with two hex digits.
    for (auto* bad : { "\"a\" = \"b\"", "\"a\" = ;", "\"a = \"b\";", "/* open", "\"a\" = \"\\U12\";" })
        EXPECT_FALSE(platform::parseStringsText(bad).ok()) << bad;
}

} // namespace
} // namespace calvento::testing
