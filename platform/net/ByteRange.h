#pragma once

// The byte range a Range request header asks of a file of a known size.
// Only single ranges are answered; of several, the first satisfiable one.
// An end past the file is clamped to its last byte; a header in another
// unit or of broken syntax is ignored (the whole file, as HTTP allows); a
// start at or past the end is unsatisfiable (416 with "bytes */size").

#include <cstdint>
#include <string_view>

namespace calvento::platform {

struct ByteRange {
    enum class Kind { Whole, Partial, Unsatisfiable };
    Kind kind { Kind::Whole };
    std::uint64_t start { 0 };
    std::uint64_t end { 0 }; // inclusive; meaningful for Partial only

    static ByteRange parse(std::string_view header, std::uint64_t size);
};

} // namespace calvento::platform
