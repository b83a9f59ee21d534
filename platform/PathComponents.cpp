/*
 * Cuts paths at their slashes and queues the names for a walk.
 */
#include "platform/PathComponents.h"

namespace calvento::platform {

std::vector<std::string> splitPathComponents(std::string_view path)
{
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos)
            j = path.size();
        if (j > i)
            parts.emplace_back(path.substr(i, j - i));
        // When no slash was left, j is path.size() and this step ends the loop.
        i = j + 1;
    }
    return parts;
}

void prependPathComponents(std::deque<std::string>& pending, std::string_view path)
{
    auto parts = splitPathComponents(path);
    // The order is kept: "a/b" before a pending c gives a, b, c.
    pending.insert(pending.begin(), parts.begin(), parts.end());
}

} // namespace calvento::platform
