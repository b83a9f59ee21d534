#pragma once

// Work on a large list split over a few threads, for the notification
// center's batches of thousands of requests (encoding them for the store,
// copying them out). Each part runs on a thread of its own and the caller
// takes the first; it returns when every part is done. A list shorter than
// `from` runs on the caller alone.

#include <cstddef>

#include <functional>
#include <string>
#include <vector>

namespace calvento::platform {

// Below this many items a list is not worth the threads.
inline constexpr size_t kSplitWorkFrom = 1024;

// Calls work(begin, end) for consecutive parts of [0, count).
void splitWork(size_t count, size_t from, const std::function<void(size_t begin, size_t end)>& work);

// Text for items [0, count), written part by part as splitWork splits
// them: write(i, out) appends item i to its part's buffer. One buffer per
// part, not a string per item: threads just started grew their fresh heaps
// a little at a time for thousands of small strings, and the growing and
// first touches under the process's memory lock made four threads slower
// than one. The parts come back in order.
struct TextPart {
    size_t begin; // the part's first item
    std::string text;
};
std::vector<TextPart> writeInParts(size_t count, size_t from, const std::function<void(size_t i, std::string& out)>& write);

} // namespace calvento::platform
