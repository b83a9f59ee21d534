#pragma once

// Large buffers backed by huge pages: a fresh buffer of several megabytes is
// faulted in page by page, and asking for huge pages before it is touched
// cuts those faults by a factor of 512.

#include <cstddef>
#include <string>

namespace calvento {

// Below this a buffer is not worth the advice.
inline constexpr size_t kHugePageBuffer = size_t(8) << 20;

// Reserves `length` bytes in `out` and advises huge pages for them, when
// `length` is at least kHugePageBuffer; does nothing for a smaller length.
void reserveWithHugePages(std::string& out, size_t length);

} // namespace calvento
