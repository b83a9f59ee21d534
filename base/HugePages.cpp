/*
 * Grows a string's capacity, then advises the kernel on the whole 2 MiB blocks inside it.
 */
#include "base/HugePages.h"

#include <cstdint>
#include <sys/mman.h>

namespace calvento {

void reserveWithHugePages(std::string& out, size_t length)
{
    if (length < kHugePageBuffer)
        return;
    out.reserve(length);
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    auto start = reinterpret_cast<uintptr_t>(out.data());
    // Start rounds up and end down, keeping neighbouring memory out: 8 MiB from 3 MiB gives 4 to
    // 10 MiB.
    uintptr_t begin = (start + kHuge - 1) & ~(kHuge - 1);
    uintptr_t end = (start + length) & ~(kHuge - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

} // namespace calvento
