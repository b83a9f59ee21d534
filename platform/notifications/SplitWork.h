#pragma once

// Work on a large list split over a few threads, for the notification
// center's batches of thousands of requests (encoding them for the store,
// copying them out). Each part runs on a thread of its own and the caller
// takes the first; it returns when every part is done. A list shorter than
// `from` runs on the caller alone.

#include <cstddef>

#include <functional>

namespace calvento::platform {

// Below this many items a list is not worth the threads.
inline constexpr size_t kSplitWorkFrom = 1024;

// Calls work(begin, end) for consecutive parts of [0, count).
void splitWork(size_t count, size_t from, const std::function<void(size_t begin, size_t end)>& work);

} // namespace calvento::platform
