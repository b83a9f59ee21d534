/*
 * Cuts an index range into consecutive parts and runs them side by side, the first on the calling
 * thread. `writeInParts` builds on `splitWork`, giving each part its own buffer. The callbacks run
 * concurrently, so they must not share unguarded state.
 */
#include "platform/notifications/SplitWork.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace calvento::platform {

namespace {

// Half the cores at most: the page, WebKit and the store's writer run too.
constexpr unsigned kMostThreads = 4;

} // namespace

void splitWork(size_t count, size_t from, const std::function<void(size_t begin, size_t end)>& work)
{
    // `hardware_concurrency` may return 0, which the clamp turns into one part; 16 cores give 8,
    // cut to 4.
    unsigned parts = count < from ? 1u : std::clamp(std::thread::hardware_concurrency() / 2, 1u, kMostThreads);
    // Rounded up so that no item is left over: 10 items in 4 parts give a step of 3 and parts of
    // 3, 3, 3 and 1.
    size_t step = (count + parts - 1) / std::max(parts, 1u);
    std::vector<std::thread> threads;
    for (unsigned part = 1; part < parts; ++part) {
        // Rounding up can use up the items early: 5 items in 4 parts give a step of 2, and the
        // last part is empty.
        size_t begin = std::min(count, part * step), end = std::min(count, (part + 1) * step);
        if (begin == end)
            continue;
        try {
            threads.emplace_back(work, begin, end);
        } catch (const std::system_error&) {
            work(begin, end); // no thread to be had: the caller does this part too
        }
    }
    work(0, std::min(count, step));
    for (auto& thread : threads)
        thread.join();
}

std::vector<TextPart> writeInParts(size_t count, size_t from, const std::function<void(size_t i, std::string& out)>& write)
{
    std::vector<TextPart> parts;
    std::mutex partsMutex;
    splitWork(count, from, [&](size_t begin, size_t end) {
        TextPart part { begin, {} };
        for (size_t i = begin; i < end; ++i)
            write(i, part.text);
        // Only the hand-over is locked; the text was built without it.
        std::lock_guard lock(partsMutex);
        parts.push_back(std::move(part));
    });
    // Parts arrive in the order their threads finish.
    std::sort(parts.begin(), parts.end(), [](auto& a, auto& b) { return a.begin < b.begin; });
    return parts;
}

} // namespace calvento::platform
