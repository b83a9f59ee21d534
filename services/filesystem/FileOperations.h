#pragma once

// The file operations: short synchronous procedures over the file system,
// each taking its operation record (locations already resolved and
// contained, options defaulted) and ending with a result or an Error of the error table.
// Nothing done before a failure is undone.

#include "base/TextBuffer.h"
#include "base/Result.h"
#include "base/Value.h"
#include "platform/net/Url.h"
#include "platform/UniqueFd.h"
#include "services/filesystem/FileErrors.h"
#include "services/filesystem/Locations.h"
#include "services/filesystem/TextEncoding.h"

#include <cstdint>
#include <sys/stat.h>
#include <optional>
#include <string>
#include <vector>

namespace calvento::filesystem {

using platform::Url;

// What writeFile and appendFile write: text in its encoding, or bytes.
struct Payload {
    std::optional<TextEncoding> encoding; // none: `bytes` are written as they are
    std::string text;
    // Where the call's text was, when it stays in the message (no copy).
    TextBuffer bytes;
};

// The six keys of "stat" and of each "readdir" entry.
Object fileItemRecord(const Url& url, const struct ::statx& attributes);
// Milliseconds since 1970, rounded half away from zero, clamped to 0 for
// times before 1970 or not finite.
int64_t millisecondsSince1970(int64_t seconds, uint32_t nanoseconds);

// True when anything (file, directory, other) is at the location's path
// beneath its directory, following a final symbolic link (or when a link on
// the way is refused as leading out of it, which the use then reports).
bool itemExists(const Location& location);

// Opens the location beneath its directory (open(2) flags).
Result<platform::UniqueFd> openBeneath(const Location& location, int flags, mode_t mode = 0);
// A FIFO, a device or a socket opened for reading or writing is refused: it
// could block the service's thread, or never end. A directory is let
// through; reading or writing it fails as it always did.
std::optional<Error> refuseUnlessRegular(int fd, const Url& location);

// Opens the location for reading as readFile does (its errors too).
Result<platform::UniqueFd> openToRead(const Location& location);
Result<Object> readFile(const Location& location, std::optional<TextEncoding> encoding, int64_t offset, int64_t length);
// A whole-file Base64 read above this size can be read where the page runs
// (PageRead.h): its text then never crosses between the processes.
inline constexpr size_t kPageReadAbove = size_t(1) << 20;
struct ByteSpan {
    int64_t offset;
    int64_t count;
};
// The bytes readOpenedFile would read from the regular file `fd` for a
// Base64 read of more than kPageReadAbove bytes (and at most
// kWholeReadLimit), from the file's status; nothing for any other read.
std::optional<ByteSpan> largeBase64Read(const struct ::stat& status, std::optional<TextEncoding> encoding, int64_t offset,
    int64_t length);
// The same for a file already opened for reading (with O_NONBLOCK) beneath
// its base; `name` is its last path component, for the messages.
Result<Object> readOpenedFile(platform::UniqueFd fd, std::string_view name, std::optional<TextEncoding> encoding, int64_t offset,
    int64_t length);
// The same once the caller has the file's status (fstat of `fd`).
Result<Object> readOpenedFile(platform::UniqueFd fd, const struct ::stat& status, std::string_view name,
    std::optional<TextEncoding> encoding, int64_t offset, int64_t length);
// Replaces the file in one step: the payload goes to a new file beside it,
// which is flushed to disk and renamed over it, keeping its mode; a crash
// leaves the old content or the new one.
// "readFile" by the road of Locator::openPlain (found, contained and
// opened in one lookup); nothing when that road does not serve the path, which
// then goes the way of resolve and readFile.
// The most a read on the main thread takes (see readSmallCachedFile).
inline constexpr size_t kQuickReadLimit = size_t(64) << 10;
// A whole regular file of at most kQuickReadLimit bytes read without waiting:
// only when every byte is in the page cache. Nothing otherwise (the read then
// goes the usual way, on the service's thread).
std::optional<Result<Object>> readSmallCachedFile(platform::UniqueFd fd, std::string_view name, std::optional<TextEncoding> encoding);
std::optional<Result<Object>> readPlainFile(const Locator& locator, std::string_view path, const SearchPath& searchPath,
    std::optional<TextEncoding> encoding, int64_t offset, int64_t length);
// The last component of a plain path, which messages name.
std::string_view plainName(std::string_view path);
Result<Object> writeFile(const Location& location, const Payload& payload, bool recursive);
// Appends in place.
Result<void> appendFile(const Location& location, const Payload& payload, bool recursive);
Result<void> deleteFile(const Location& location);
Result<void> makeDirectory(const Location& location, bool recursive);
Result<void> removeDirectory(const Location& location, bool recursive);
Result<Object> readDirectory(const Location& location);
Result<Object> statItem(const Location& location);
Object uriResult(const Url& location);
Result<void> renameItem(const Location& source, const Location& destination);
Result<Object> copyItem(const Location& source, const Location& destination);

} // namespace calvento::filesystem
