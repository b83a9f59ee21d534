#pragma once

// Thin RAII layer over the POSIX calls the operations make, with the
// descriptions that complete an operation-failed message.

#include "platform/UniqueFd.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

namespace calvento::filesystem {

using platform::UniqueFd;

// Foundation-style descriptions: "The file “a.txt” couldn’t be opened: Is a
// directory." The reason is the system's English text for the errno.
std::string describeFailure(std::string_view action, std::string_view name, int err);
std::string errnoText(int err);

// Reads up to `count` bytes (everything to the end when count is negative)
// into `out`, appending; retries short reads. Returns 0 or the errno.
int readUpTo(int fd, std::string& out, int64_t count);
// Reads up to `count` bytes into a fresh `out`. With Base64 the bytes are
// read into the space their Base64 text takes and encoded there, so no
// second buffer is needed. `out` is empty when nothing was left to read.
// Returns 0 or the errno.
enum class ChunkForm { Raw, Base64 };
int readChunk(int fd, size_t count, ChunkForm form, std::string& out);
// The bytes between the position and the end of a regular file, or nothing
// for other kinds of file.
std::optional<size_t> bytesLeft(int fd);

// Writes everything. Returns 0 or the errno.
int writeAll(int fd, std::string_view data);

// Copies the entry `name` of the open directory `from` to the new entry
// `toName` of the open directory `to`: a directory with all it holds (made
// with its mode, less the umask), a symbolic link as a link, a regular file
// with its bytes (read to the end whatever size it reports) and its mode;
// anything else is refused (EINVAL, with the refused entry's name in
// `notRegular` when given). Nothing is followed, so a link put in
// place of an entry on the way is copied as a link or refused. `pathLength`
// is the length of the longer of the two paths the entry has: a copy that
// would reach past the system's path limit fails as it would by path (a
// folder copied into itself ends there). Returns 0 or the errno; what was
// copied before a failure stays.
int copyEntry(int from, const std::string& name, int to, const std::string& toName, size_t pathLength,
    std::string* notRegular = nullptr);

} // namespace calvento::filesystem
