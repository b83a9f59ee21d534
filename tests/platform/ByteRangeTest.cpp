/*
 * Checks how a Range header is read against a known file size, with a table for a 100-byte file
 * and a few headers for an empty one. A result is Partial with an inclusive start and end,
 * Unsatisfiable when the syntax is good but no range touches the file, or Whole when the header is
 * not a usable byte range.
 */
#include "platform/net/ByteRange.h"

#include <gtest/gtest.h>

namespace calvento::platform {
namespace {

TEST(ByteRangeTest, RangesOfAHundredByteFile)
{
    using Kind = ByteRange::Kind;
    struct Case {
        const char* header;
        Kind kind;
        std::uint64_t start, end;
    };
    // An end past the file is cut to 99, and a suffix counts back from the end: "bytes=-10" starts
    // at 100 - 10 = 90. In a list, ranges outside the file are passed over.
    Case cases[] = {
        { "bytes=0-9", Kind::Partial, 0, 9 },
        { "bytes=0-200", Kind::Partial, 0, 99 },
        { "bytes=50-", Kind::Partial, 50, 99 },
        { "bytes=99-99", Kind::Partial, 99, 99 },
        { "bytes=-10", Kind::Partial, 90, 99 },
        { "bytes=-500", Kind::Partial, 0, 99 },
        { "Bytes = 5-6", Kind::Partial, 5, 6 },
        { "bytes=200-300, 10-19", Kind::Partial, 10, 19 },
        { "bytes=100-", Kind::Unsatisfiable, 0, 0 },
        { "bytes=100-200", Kind::Unsatisfiable, 0, 0 },
        { "bytes=-0", Kind::Unsatisfiable, 0, 0 },
        { "bytes=9-1", Kind::Whole, 0, 0 },
        { "bytes=a-b", Kind::Whole, 0, 0 },
        { "bytes=", Kind::Whole, 0, 0 },
        { "items=0-9", Kind::Whole, 0, 0 },
        { "0-9", Kind::Whole, 0, 0 },
        // Positions past 64 bits are positions past the file, not bad syntax.
        { "bytes=18446744073709551616-", Kind::Unsatisfiable, 0, 0 },
        { "bytes=99999999999999999999-", Kind::Unsatisfiable, 0, 0 },
        { "bytes=99999999999999999999-99999999999999999999", Kind::Unsatisfiable, 0, 0 },
        { "bytes=10-99999999999999999999", Kind::Partial, 10, 99 },
        { "bytes=-99999999999999999999", Kind::Partial, 0, 99 },
        { "bytes=99999999999999999999-, 0-0", Kind::Partial, 0, 0 },
        { "bytes=+5-9", Kind::Whole, 0, 0 },
        { "bytes=5--9", Kind::Whole, 0, 0 },
    };
    for (auto& c : cases) {
        auto range = ByteRange::parse(c.header, 100);
        EXPECT_EQ(range.kind, c.kind) << c.header;
        // The positions matter only for Partial; the zeros in the other rows are not compared.
        if (c.kind == Kind::Partial) {
            EXPECT_EQ((std::pair { range.start, range.end }), (std::pair { c.start, c.end })) << c.header;
        }
    }
}

TEST(ByteRangeTest, AnEmptyFileHasNoSatisfiableRange)
{
    // With size 0 even position 0 lies past the end, yet bad syntax still gives Whole.
    EXPECT_EQ(ByteRange::parse("bytes=0-", 0).kind, ByteRange::Kind::Unsatisfiable);
    EXPECT_EQ(ByteRange::parse("bytes=-1", 0).kind, ByteRange::Kind::Unsatisfiable);
    EXPECT_EQ(ByteRange::parse("bytes=x", 0).kind, ByteRange::Kind::Whole);
}

} // namespace
} // namespace calvento::platform
