/*
 * Checks the splitting of a path into its names and the putting of a path's names in front of a
 * queue of names still to be visited.
 */
#include "platform/PathComponents.h"

#include <gtest/gtest.h>

namespace calvento::platform {
namespace {

TEST(PathComponents, SplitsAtSlashesLeavingOutEmptyNames)
{
    // Dot and dot-dot come back as ordinary names and spaces are kept, so resolving them is left
    // to the caller.
    struct Case {
        const char* path;
        std::vector<std::string> parts;
    } cases[] = {
        { "", {} },
        { "/", {} },
        { "//", {} },
        { "a", { "a" } },
        { "/a/b", { "a", "b" } },
        { "a//b/", { "a", "b" } },
        { "./a/../b", { ".", "a", "..", "b" } },
        { "/a b/ c /", { "a b", " c " } },
    };
    for (auto& c : cases)
        EXPECT_EQ(splitPathComponents(c.path), c.parts) << '"' << c.path << '"';
}

TEST(PathComponents, PrependsInFrontOfWhatIsLeft)
{
    std::deque<std::string> pending { "rest", "tail" };
    // The new names must keep their own order: pushing them to the front one by one from the left
    // would give target, link.
    prependPathComponents(pending, "/link/target/");
    EXPECT_EQ(pending, (std::deque<std::string> { "link", "target", "rest", "tail" }));
    prependPathComponents(pending, "");
    EXPECT_EQ(pending.size(), 4u);
}

} // namespace
} // namespace calvento::platform
