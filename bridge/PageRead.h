#pragma once

// A read handed to the page's own process: the web host gives it the
// descriptor, and the page's process reads each chunk, encodes it as Base64
// and hands it to the call's callback there, so that a chunk's text never
// crosses between the processes. The native side keeps what it decided
// before (the path, its checks, the errors) and the answers that end the
// call: the page's process only says how the read ended. A whole read (a
// large readFile) is one answer of all the bytes, which the page's process
// gives as the call's final answer.

#include "platform/UniqueFd.h"

#include <cstdint>
#include <functional>

namespace calvento {

struct PageRead {
    platform::UniqueFd file; // read-only, its own copy of the descriptor
    int64_t chunkSize; // at least 1, a multiple of 3 (Base64 without padding between chunks)
    int64_t offset; // the first byte to read
    int64_t allowed; // bytes to read in all (INT64_MAX: to the end of the file)
    bool whole { false }; // one final answer of `allowed` bytes (or fewer, should the file have shrunk)
};

struct PageReadEnd {
    enum class Kind {
        Refused, // nothing was read there: read the file the usual way
        Ended, // every chunk reached the page; the end result is still to send (a whole read: it was sent)
        Failed, // a read failed after the chunks before it reached the page
        Gone, // the document went away; nobody is left to answer
    };
    Kind kind;
    int error { 0 }; // errno of a failed read
};

using PageReadDone = std::function<void(PageReadEnd)>;

} // namespace calvento
