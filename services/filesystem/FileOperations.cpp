#include "services/filesystem/FileOperations.h"

#include "base/Base64.h"
#include "platform/ResolveBeneath.h"
#include "services/filesystem/FileIo.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <linux/fs.h>
#include <memory>
#include <random>
#include <tuple>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace calvento::filesystem {

namespace fs = std::filesystem;
using platform::ResolveBeneath;

namespace {

std::string itemPath(const Url& url) { return url.fileSystemPath(); }

constexpr unsigned kStatMask = STATX_BASIC_STATS | STATX_BTIME;

bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// "." or "..": a name the system never renames or creates.
bool isDotName(std::string_view path)
{
    auto slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return last == "." || last == "..";
}

Error notFound(const Url& url) { return fileError(kFileNotFound, notFoundDescription(itemPath(url))); }
Error failedNamed(std::string_view action, std::string_view name, int err) { return operationFailed(describeFailure(action, name, err)); }
Error failedWith(std::string_view action, const Url& url, int err) { return failedNamed(action, url.lastPathComponent(), err); }

// A copy stopped by a FIFO, a device or a socket says so, naming it.
Error copyFailure(std::string_view action, const Url& source, int err, const std::string& notRegular)
{
    if (!notRegular.empty())
        return operationFailed(notRegularDescription(notRegular));
    return failedWith(action, source, err);
}

// The operations reach files only through "file" URLs; a raw URL of another
// scheme is examined for existence like any path but not read or written.
std::optional<Error> unsupportedScheme(const Url& url)
{
    if (url.isFileUrl())
        return std::nullopt;
    return operationFailed("The file \u201C" + url.lastPathComponent() + "\u201D couldn\u2019t be opened because the URL type \u201C"
        + url.scheme() + "\u201D isn\u2019t supported.");
}

std::string textEncodingTitle(TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::Ascii: return "Western (ASCII)";
    case TextEncoding::Utf8: return "Unicode (UTF-8)";
    case TextEncoding::Utf16: return "Unicode (UTF-16)";
    }
    return "";
}

std::string base64Of(const std::string& bytes)
{
    std::string out;
    base64::encodeTo(out, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    return out;
}

// The location's base, held open by the resolution, and its path beneath it.
Result<std::pair<std::shared_ptr<const ResolveBeneath>, std::string>> beneath(const Location& location)
{
    return location.located();
}

int errnoOf(const Error& error) { return ResolveBeneath::errnoOf(error); }

// True when the location lies beneath its directory as written (not its
// base's own parent, which lies above it), as its base tells.
bool writtenBeneath(const Location& location) { return location.located().ok(); }

// True when something is at the location's parent. The parent of a base
// directory lies above it, on the container's own path (not the caller's),
// and is looked at by that path.
bool parentExists(const Location& location)
{
    Location parent = location.at(location.deletingLastPathComponent());
    return writtenBeneath(parent) ? itemExists(parent) : exists(itemPath(parent));
}

// The directory that holds the entry a location names, opened beneath the
// location's directory, and the entry's name. A base directory itself is
// taken from its own parent, by its path (the container's, not the caller's).
struct Entry {
    UniqueFd directory;
    std::string name;
};

Result<Entry> entryOf(const Location& location)
{
    auto [base, relative] = CALVENTO_TRY(beneath(location));
    auto [directory, name] = CALVENTO_TRY(base->parentOf(relative));
    if (!name.empty())
        return Entry { std::move(directory), std::move(name) };
    if (location.beneath == "/")
        return Error { "posix", EBUSY, {} };
    return entryOf(Location { static_cast<const Url&>(location) });
}

Result<UniqueFd> openForReading(const Location& location)
{
    if (auto f = unsupportedScheme(location))
        return *f;
    auto fd = openBeneath(location, O_RDONLY | O_NONBLOCK);
    if (!fd.ok())
        return failedWith("opened", location, errnoOf(fd.error()));
    if (auto refused = refuseUnlessRegular(fd->get(), location))
        return *refused;
    return std::move(fd).value();
}

// A name for the new content beside the target, unused so far.
std::string temporaryName()
{
    static thread_local std::mt19937_64 random { std::random_device {}() };
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = ".calvento-write-";
    for (int i = 0; i < 10; ++i)
        name += kLetters[random() % (sizeof kLetters - 1)];
    return name;
}

// The bytes a payload stands for: its bytes as they are, or its text in its
// encoding (held in `encoded`); none when the text has no form in it.
std::optional<std::string_view> payloadBytes(const Payload& payload, std::optional<std::string>& encoded)
{
    if (!payload.encoding)
        return payload.bytes.view();
    encoded = encodeText(payload.text, *payload.encoding);
    if (!encoded)
        return std::nullopt;
    return std::string_view(*encoded);
}

// Writes the payload's bytes in place of the file: into a new file in the
// same directory, flushed, then renamed over the target. Links to the
// target are followed beneath the location's directory, so the file they
// lead to is the one replaced.
Result<void> writeContents(const Location& location, const Payload& payload)
{
    if (auto f = unsupportedScheme(location))
        return *f;
    std::optional<std::string> encoded;
    auto converted = payloadBytes(payload, encoded);
    if (!converted)
        return operationFailed("The file \u201C" + location.lastPathComponent() + "\u201D couldn\u2019t be saved using text encoding "
            + textEncodingTitle(*payload.encoding) + ".");
    std::string_view bytes = *converted;
    auto where = beneath(location);
    if (!where.ok())
        return failedWith("saved", location, errnoOf(where.error()));
    auto& [base, relative] = where.value();
    auto target = base->locate(relative);
    if (!target.ok())
        return failedWith("saved", location, errnoOf(target.error()));
    if (target->exists && target->rest.empty())
        return failedWith("saved", location, EISDIR);
    if (target->rest.size() != 1)
        return failedWith("saved", location, ENOENT);
    int directory = target->directory.get();
    const std::string& name = target->rest[0];
    struct stat old;
    bool replacing = ::fstatat(directory, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (replacing && S_ISDIR(old.st_mode))
        return failedWith("saved", location, EISDIR);
    if (replacing && !S_ISREG(old.st_mode))
        return operationFailed(notRegularDescription(location.lastPathComponent()));
    // A file that may not be written stays as it is, although its directory
    // would let it be replaced.
    if (replacing && ::faccessat(directory, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
        return failedWith("saved", location, errno);

    // Where the file system can, the new content stays in a file without a
    // name until it is complete, so that a crash leaves nothing behind; it is
    // then linked under a temporary name for the rename.
    std::string temporary;
    UniqueFd fd(::openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    bool unnamed = bool(fd);
    for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
        temporary = temporaryName();
        fd = UniqueFd(::openat(directory, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd && errno != EEXIST)
            break;
    }
    if (!fd)
        return failedWith("saved", location, errno);
    auto abandon = [&](int err) {
        fd.reset();
        if (!temporary.empty())
            ::unlinkat(directory, temporary.c_str(), 0);
        return failedWith("saved", location, err);
    };
    if (replacing) {
        // The target's mode, and its owner where we may set it.
        if (::fchmod(fd.get(), old.st_mode & 07777) != 0)
            return abandon(errno);
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid())
            if (::fchown(fd.get(), old.st_uid, old.st_gid) != 0) { } // not ours to give: the writer's
    }
    if (int err = writeAll(fd.get(), bytes))
        return abandon(err);
    if (::fsync(fd.get()) != 0)
        return abandon(errno);
    if (unnamed) {
        std::string self = "/proc/self/fd/" + std::to_string(fd.get());
        for (int attempt = 0; attempt < 16; ++attempt) {
            std::string name = temporaryName();
            if (::linkat(AT_FDCWD, self.c_str(), directory, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                temporary = std::move(name);
                break;
            }
            if (errno != EEXIST)
                break;
        }
        if (temporary.empty())
            return abandon(errno);
    }
    if (int err = fd.close()) {
        ::unlinkat(directory, temporary.c_str(), 0);
        return failedWith("saved", location, err);
    }
    if (::renameat(directory, temporary.c_str(), directory, name.c_str()) != 0) {
        int err = errno;
        ::unlinkat(directory, temporary.c_str(), 0);
        return failedWith("saved", location, err);
    }
    // The rename itself is made durable with the directory (best effort).
    if (UniqueFd listing(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); listing)
        ::fsync(listing.get());
    return {};
}

// The parent rule of writeFile and appendFile, then the write.
Result<void> writeWithParent(const Location& location, const Payload& payload, bool recursive)
{
    if (!parentExists(location)) {
        if (!recursive)
            return fileError(kMissingParentDirectory, std::string(kParentMissingDescription));
        CALVENTO_TRY_VOID(makeDirectory(location.at(location.deletingLastPathComponent()), true));
    }
    return writeContents(location, payload);
}

// The shallow listing: the directory opened beneath the location's
// directory (a final link followed where it stays beneath), and its names in
// the order the system returns them.
struct Listing {
    UniqueFd directory;
    std::vector<std::string> names;
};

Result<Listing> listEntries(const Location& location)
{
    if (auto f = unsupportedScheme(location))
        return *f;
    auto directory = openBeneath(location, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
    if (!directory.ok())
        return operationFailed("The folder \u201C" + location.lastPathComponent() + "\u201D couldn\u2019t be opened: "
            + errnoText(errnoOf(directory.error())) + ".");
    auto names = platform::entryNames(directory->get());
    if (!names.ok())
        return operationFailed("The folder \u201C" + location.lastPathComponent() + "\u201D couldn\u2019t be read: "
            + errnoText(errnoOf(names.error())) + ".");
    return Listing { std::move(directory).value(), std::move(names).value() };
}

// Removes the entry the location names, a directory with all it holds,
// from its parent opened beneath the location's directory; links are
// removed, never followed. A final "." names the directory itself ("sub/."
// removes "sub").
Result<void> removeAll(const Location& location)
{
    if (auto f = unsupportedScheme(location))
        return *f;
    auto entry = entryOf(location);
    if (!entry.ok())
        return failedWith("removed", location, errnoOf(entry.error()));
    if (auto removed = platform::removeTree(entry->directory.get(), entry->name); !removed.ok())
        return failedWith("removed", location, errnoOf(removed.error()));
    return {};
}

// The destination must not exist, as for the platform's move and copy. Both
// entries are reached through their directories opened beneath their
// locations' directories, so a link swapped in on the way is not followed.
Result<void> moveNoReplace(const Location& source, const Location& destination)
{
    // The system renames neither "." nor "..".
    if (isDotName(itemPath(source)) || isDotName(itemPath(destination)))
        return failedWith("moved", source, EBUSY);
    auto from = entryOf(source);
    if (!from.ok())
        return failedWith("moved", source, errnoOf(from.error()));
    auto to = entryOf(destination);
    if (!to.ok())
        return failedWith("moved", source, errnoOf(to.error()));
    int fromDirectory = from->directory.get(), toDirectory = to->directory.get();
    const char *fromName = from->name.c_str(), *toName = to->name.c_str();
    if (::renameat2(fromDirectory, fromName, toDirectory, toName, RENAME_NOREPLACE) == 0)
        return {};
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
        // A file system without the no-replace flag: check, then rename.
        struct stat st;
        if (::fstatat(toDirectory, toName, &st, AT_SYMLINK_NOFOLLOW) == 0)
            return failedWith("moved", source, EEXIST);
        if (::renameat(fromDirectory, fromName, toDirectory, toName) == 0)
            return {};
        err = errno;
    }
    if (err != EXDEV)
        return failedWith("moved", source, err);
    // Across file systems a move is a copy and a removal.
    std::string notRegular;
    if (int failed = copyEntry(fromDirectory, from->name, toDirectory, to->name, std::max(itemPath(source).size(), itemPath(destination).size()), &notRegular))
        return copyFailure("moved", source, failed, notRegular);
    if (auto removed = platform::removeTree(fromDirectory, from->name); !removed.ok())
        return failedWith("moved", source, errnoOf(removed.error()));
    return {};
}

Result<void> copyNoReplace(const Location& source, const Location& destination)
{
    // "." or ".." names a directory that exists, or nothing.
    if (isDotName(itemPath(destination)))
        return failedWith("copied", source, itemExists(destination) ? EEXIST : ENOENT);
    auto to = entryOf(destination);
    if (!to.ok())
        return failedWith("copied", source, errnoOf(to.error()));
    struct stat st;
    if (::fstatat(to->directory.get(), to->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return failedWith("copied", source, EEXIST);
    auto from = entryOf(source);
    if (!from.ok())
        return failedWith("copied", source, errnoOf(from.error()));
    std::string notRegular;
    if (int failed = copyEntry(from->directory.get(), from->name, to->directory.get(), to->name,
            std::max(itemPath(source).size(), itemPath(destination).size()), &notRegular))
        return copyFailure("copied", source, failed, notRegular);
    return {};
}

// The record of one entry of a listed directory, looked at in that
// directory. A link is followed beneath the location's directory; a link
// that leads out of it is described as itself, so that nothing outside is
// looked at.
Result<Object> entryRecord(const Location& directory, const Listing& listing, const std::string& name)
{
    struct ::statx st {};
    if (::statx(listing.directory.get(), name.c_str(), AT_SYMLINK_NOFOLLOW, kStatMask, &st) != 0)
        return notFound(directory.appendingPathComponent(name));
    if (S_ISLNK(st.stx_mode)) {
        Location entry = directory.at(directory.appendingPathComponent(name));
        auto target = openBeneath(entry, O_PATH);
        if (target.ok()) {
            if (::statx(target->get(), "", AT_EMPTY_PATH, kStatMask, &st) != 0)
                return failedWith("examined", entry, errno);
        } else if (errnoOf(target.error()) != EXDEV) {
            return notFound(entry);
        }
    }
    Url::DirectoryHint hint = S_ISDIR(st.stx_mode) ? Url::DirectoryHint::IsDirectory : Url::DirectoryHint::NotDirectory;
    return fileItemRecord(directory.appendingPathComponent(name, hint), st);
}

} // namespace

int64_t millisecondsSince1970(int64_t seconds, uint32_t nanoseconds)
{
    double value = std::round((double(seconds) + double(nanoseconds) / 1e9) * 1000.0);
    if (!std::isfinite(value) || value < 0)
        return 0;
    if (value >= 9.2e18)
        return INT64_MAX;
    return int64_t(value);
}

bool itemExists(const Location& location)
{
    auto fd = openBeneath(location, O_PATH);
    // Refused as leading out: something is there, and the operation's use of
    // it reports the refusal.
    return fd.ok() || errnoOf(fd.error()) == EXDEV;
}

Result<UniqueFd> openBeneath(const Location& location, int flags, mode_t mode)
{
    auto [base, relative] = CALVENTO_TRY(beneath(location));
    return base->openFile(relative, flags, mode);
}

std::optional<Error> refuseUnlessRegular(int fd, const Url& location)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return failedWith("opened", location, errno);
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
        return std::nullopt;
    return operationFailed(notRegularDescription(location.lastPathComponent()));
}

Object fileItemRecord(const Url& url, const struct ::statx& st)
{
    bool directory = (st.stx_mask & STATX_TYPE) && S_ISDIR(st.stx_mode);
    int64_t size = (st.stx_mask & STATX_SIZE) ? int64_t(st.stx_size) : 0;
    int64_t mtime = (st.stx_mask & STATX_MTIME) ? millisecondsSince1970(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec) : 0;
    int64_t ctime = 0;
    if (st.stx_mask & STATX_BTIME) {
        ctime = millisecondsSince1970(st.stx_btime.tv_sec, st.stx_btime.tv_nsec);
    } else {
        // No birth time on this file system: the earlier of the last
        // modification and the last status change is the closest it keeps.
        int64_t change = (st.stx_mask & STATX_CTIME) ? millisecondsSince1970(st.stx_ctime.tv_sec, st.stx_ctime.tv_nsec) : 0;
        ctime = (st.stx_mask & STATX_MTIME) && (!(st.stx_mask & STATX_CTIME) || mtime < change) ? mtime : change;
    }
    return Object {
        { "name", url.lastPathComponent() },
        { "type", directory ? "directory" : "file" },
        { "size", size },
        { "ctime", ctime },
        { "mtime", mtime },
        { "uri", url.absoluteString() },
    };
}

Result<UniqueFd> openToRead(const Location& location)
{
    // One open beneath the base answers "is it there" and gives the file to
    // read; only when it fails is the item looked at again, to tell a
    // missing file from one that may not be opened.
    if (location.isFileUrl()) {
        auto opened = openBeneath(location, O_RDONLY | O_NONBLOCK);
        if (!opened.ok()) {
            if (!itemExists(location))
                return notFound(location);
            return failedWith("opened", location, errnoOf(opened.error()));
        }
        return std::move(opened).value();
    }
    if (!itemExists(location))
        return notFound(location);
    return openForReading(location);
}

Result<Object> readFile(const Location& location, std::optional<TextEncoding> encoding, int64_t offset, int64_t length)
{
    auto fd = CALVENTO_TRY(openToRead(location));
    return readOpenedFile(std::move(fd), location.lastPathComponent(), encoding, offset, length);
}

// What readFile's offset and length ask for: a part, from where, and at
// most how many bytes (-1: to the end).
struct Asked {
    bool partial;
    int64_t position;
    int64_t limit;
};

static Asked askedOf(int64_t offset, int64_t length)
{
    bool partial = offset > 0 || length > 0;
    return { partial, partial && offset >= 1 ? offset : 0, partial && length >= 1 ? length : -1 };
}

std::optional<ByteSpan> largeBase64Read(const struct ::stat& status, std::optional<TextEncoding> encoding, int64_t offset,
    int64_t length)
{
    if (encoding || !S_ISREG(status.st_mode))
        return std::nullopt;
    auto asked = askedOf(offset, length);
    int64_t left = status.st_size > asked.position ? int64_t(status.st_size) - asked.position : 0;
    int64_t count = asked.limit >= 0 ? std::min(left, asked.limit) : left;
    if (count <= int64_t(kPageReadAbove) || count > int64_t(kWholeReadLimit))
        return std::nullopt;
    return ByteSpan { asked.position, count };
}

// The answer of a read from its bytes: Base64 text, or text in its encoding.
static Result<Object> readAnswer(std::string bytes, std::string_view name, std::optional<TextEncoding> encoding, bool partial)
{
    if (!encoding)
        return Object { { "data", base64Of(bytes) } };
    auto text = decodeText(std::move(bytes), *encoding);
    if (!text) {
        if (partial)
            return operationFailed(cantDecodeDescription(encodingName(*encoding)));
        return operationFailed("The file \u201C" + std::string(name) + "\u201D couldn\u2019t be opened using text encoding "
            + textEncodingTitle(*encoding) + ".");
    }
    return Object { { "data", std::move(*text) } };
}

std::optional<Result<Object>> readPlainFile(const Locator& locator, std::string_view path, const SearchPath& searchPath,
    std::optional<TextEncoding> encoding, int64_t offset, int64_t length)
{
    auto fd = locator.openPlain(path, searchPath, O_RDONLY | O_NONBLOCK);
    if (!fd)
        return std::nullopt;
    return readOpenedFile(std::move(*fd), plainName(path), encoding, offset, length);
}

std::string_view plainName(std::string_view path)
{
    std::string_view name = path;
    while (name.ends_with('/'))
        name.remove_suffix(1);
    if (auto slash = name.rfind('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    return name;
}

Result<Object> readOpenedFile(UniqueFd fd, std::string_view name, std::optional<TextEncoding> encoding, int64_t offset, int64_t length)
{
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return failedNamed("opened", name, errno);
    return readOpenedFile(std::move(fd), st, name, encoding, offset, length);
}

Result<Object> readOpenedFile(UniqueFd fd, const struct ::stat& st, std::string_view name, std::optional<TextEncoding> encoding,
    int64_t offset, int64_t length)
{
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return operationFailed(notRegularDescription(std::string(name)));
    auto [partial, position, limit] = askedOf(offset, length);
    if (position >= 1 && (position = ::lseek(fd.get(), off_t(position), SEEK_SET)) < 0)
        return failedNamed("read", name, errno);
    std::string bytes;
    int err = 0;
    std::optional<size_t> left;
    if (S_ISREG(st.st_mode))
        left = st.st_size > position ? size_t(st.st_size - position) : 0;
    if (left && *left > 0) {
        // A regular file: read what it holds now (or the length asked for),
        // straight into the answer's text.
        size_t count = limit >= 0 ? std::min(*left, size_t(limit)) : *left;
        if (count > kWholeReadLimit)
            return operationFailed(tooLargeDescription(std::string(name)));
        err = readChunk(fd.get(), count, encoding ? ChunkForm::Raw : ChunkForm::Base64, bytes);
        if (!err && !encoding) {
            fd.close();
            return Object { { "data", std::move(bytes) } };
        }
    } else {
        // No size to go by (a directory, or a file under /proc that says it
        // is empty): read to the end, within the limit.
        size_t most = limit >= 0 ? std::min(size_t(limit), kWholeReadLimit + 1) : kWholeReadLimit + 1;
        err = readUpTo(fd.get(), bytes, int64_t(most));
        if (!err && bytes.size() > kWholeReadLimit)
            return operationFailed(tooLargeDescription(std::string(name)));
    }
    if (err)
        return failedNamed("read", name, err);
    fd.close(); // a failure to close after reading changes nothing
    return readAnswer(std::move(bytes), name, encoding, partial);
}

std::optional<Result<Object>> readSmallCachedFile(UniqueFd fd, std::string_view name, std::optional<TextEncoding> encoding)
{
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || size_t(st.st_size) > kQuickReadLimit)
        return std::nullopt;
    std::string bytes(size_t(st.st_size), '\0');
    size_t have = 0;
    while (have < bytes.size()) {
        struct iovec into { bytes.data() + have, bytes.size() - have };
        // RWF_NOWAIT: only what the page cache holds; anything else waits for the service's thread.
        ssize_t n = ::preadv2(fd.get(), &into, 1, off_t(have), RWF_NOWAIT);
        if (n <= 0)
            return std::nullopt;
        have += size_t(n);
    }
    fd.close();
    return readAnswer(std::move(bytes), name, encoding, false);
}

Result<Object> writeFile(const Location& location, const Payload& payload, bool recursive)
{
    CALVENTO_TRY_VOID(writeWithParent(location, payload, recursive));
    return uriResult(location);
}

Result<void> appendFile(const Location& location, const Payload& payload, bool recursive)
{
    if (!itemExists(location))
        return writeWithParent(location, payload, recursive);
    if (auto f = unsupportedScheme(location))
        return *f;
    std::optional<std::string> encoded;
    auto converted = payloadBytes(payload, encoded);
    if (!converted)
        return operationFailed(cantDecodeDescription(encodingName(*payload.encoding)));
    std::string_view bytes = *converted;
    // Text appended to an existing file continues it: no second byte-order mark.
    if (payload.encoding == TextEncoding::Utf16)
        bytes.remove_prefix(std::min<size_t>(2, bytes.size()));
    // O_NONBLOCK: a FIFO without a reader refuses at once instead of waiting.
    auto opened = openBeneath(location, O_WRONLY | O_APPEND | O_NONBLOCK);
    if (!opened.ok()) {
        int err = errnoOf(opened.error());
        if (err == ENXIO)
            return operationFailed(notRegularDescription(location.lastPathComponent()));
        return failedWith("opened", location, err);
    }
    UniqueFd fd = std::move(opened).value();
    if (auto refused = refuseUnlessRegular(fd.get(), location))
        return *refused;
    struct stat before;
    if (::fstat(fd.get(), &before) != 0)
        return failedWith("saved", location, errno);
    if (int err = writeAll(fd.get(), bytes)) {
        // A full disk or a size limit stops the write part-way: the file
        // goes back to what it held, so that a failed append adds nothing.
        if (::ftruncate(fd.get(), before.st_size) != 0) { } // the failure reported is the write's
        return failedWith("saved", location, err);
    }
    if (int err = fd.close())
        return failedWith("saved", location, err);
    return {};
}

Result<void> deleteFile(const Location& location)
{
    if (!itemExists(location))
        return notFound(location);
    return removeAll(location);
}

Result<void> makeDirectory(const Location& location, bool recursive)
{
    if (!recursive && !parentExists(location))
        return fileError(kMissingParentDirectory, std::string(kParentMissingDescription));
    if (itemExists(location))
        return fileError(kDirectoryExists, std::string(kDirectoryExistsDescription));
    if (auto f = unsupportedScheme(location))
        return *f;
    auto where = beneath(location);
    bool madeBase = false;
    if (!where.ok() && errnoOf(where.error()) == ENOENT) {
        // The base directory does not exist yet (NoCloud is made on first
        // use). Its path is the container's, not the caller's: it is made by
        // that path. Without `recursive` this is reached only for the base
        // itself, whose parent exists.
        std::error_code ec;
        if (recursive)
            fs::create_directories(location.beneath, ec);
        else if (::mkdir(location.beneath.c_str(), 0777) != 0)
            ec = std::error_code(errno, std::generic_category());
        if (ec)
            return failedWith("created", location, ec.value());
        madeBase = true;
        where = beneath(location);
    }
    if (!where.ok())
        return failedWith("created", location, errnoOf(where.error()));
    auto& [base, relative] = where.value();
    auto parent = recursive ? base->createParentsOf(relative) : base->parentOf(relative);
    if (!parent.ok())
        return failedWith("created", location, errnoOf(parent.error()));
    auto& [directory, name] = parent.value();
    if (name.empty()) // the base itself: just made, or made meanwhile
        return recursive || madeBase ? Result<void> {} : failedWith("created", location, EEXIST);
    if (::mkdirat(directory.get(), name.c_str(), 0777) != 0) {
        int err = errno;
        // Made meanwhile: with `recursive` a directory that is there will do.
        struct stat st;
        if (recursive && err == EEXIST && ::fstatat(directory.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            return {};
        return failedWith("created", location, err);
    }
    return {};
}

Result<void> removeDirectory(const Location& location, bool recursive)
{
    if (!itemExists(location))
        return notFound(location);
    if (!recursive) {
        if (!CALVENTO_TRY(listEntries(location)).names.empty())
            return fileError(kDirectoryNotEmpty, std::string(kNotEmptyDescription));
    }
    return removeAll(location);
}

Result<Object> statItem(const Location& location)
{
    // A final link is followed, as the existence test follows it, where it stays beneath.
    auto fd = openBeneath(location, O_PATH);
    if (!fd.ok()) {
        if (errnoOf(fd.error()) == EXDEV)
            return failedWith("examined", location, EXDEV);
        return notFound(location);
    }
    struct ::statx st {};
    if (::statx(fd->get(), "", AT_EMPTY_PATH, kStatMask, &st) != 0)
        return failedWith("examined", location, errno);
    return fileItemRecord(location, st);
}

Result<Object> readDirectory(const Location& location)
{
    if (!itemExists(location))
        return notFound(location);
    auto listing = CALVENTO_TRY(listEntries(location));
    Location directory = location.at(location.asDirectory());
    Array files;
    files.reserve(listing.names.size());
    for (auto& name : listing.names)
        files.emplace_back(CALVENTO_TRY(entryRecord(directory, listing, name)));
    return Object { { "files", std::move(files) } };
}

Object uriResult(const Url& location) { return Object { { "uri", location.absoluteString() } }; }

namespace {

// Two names of one directory entry ("a.txt" and "./a.txt", or a path
// through a linked folder): the same containing folder, told by its
// identity, and the last component as it is. Treating such a pair as
// different would delete the source as "the existing destination" and then
// fail the move.
bool sameEntry(const Location& a, const Location& b)
{
    auto entry = [](const Location& location) -> std::optional<std::tuple<dev_t, ino_t, std::string>> {
        std::string path = itemPath(location);
        auto slash = path.rfind('/');
        if (slash == std::string::npos || slash + 1 == path.size())
            return std::nullopt;
        Location parent = location.at(location.deletingLastPathComponent());
        UniqueFd folder;
        if (writtenBeneath(parent)) {
            auto opened = openBeneath(parent, O_PATH | O_DIRECTORY);
            if (!opened.ok())
                return std::nullopt;
            folder = std::move(opened).value();
        } else {
            // The base's own parent, on the container's path.
            folder = UniqueFd(::open(itemPath(parent).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        }
        struct stat st;
        if (!folder || ::fstat(folder.get(), &st) != 0)
            return std::nullopt;
        return std::tuple { st.st_dev, st.st_ino, path.substr(slash + 1) };
    };
    auto x = entry(a), y = entry(b);
    return x && y && *x == *y;
}

// Something other than a directory at the location, a final link followed
// where it stays beneath the location's directory.
bool fileAt(const Location& location)
{
    auto fd = openBeneath(location, O_PATH);
    struct stat st;
    return fd.ok() && ::fstat(fd->get(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Shared by rename and copy: the source must exist, the same entry is
// left as it is, and a file at the destination is replaced.
Result<void> transfer(const Location& source, const Location& destination, bool move)
{
    if (!itemExists(source))
        return notFound(source);
    if (source == destination || (source.isFileUrl() && destination.isFileUrl() && sameEntry(source, destination)))
        return {};
    if (auto f = unsupportedScheme(source))
        return *f;
    if (auto f = unsupportedScheme(destination))
        return *f;
    if (fileAt(destination)) {
        auto removed = deleteFile(destination);
        if (!removed.ok())
            return operationFailed(removed.error().description);
    }
    return move ? moveNoReplace(source, destination) : copyNoReplace(source, destination);
}

} // namespace

Result<void> renameItem(const Location& source, const Location& destination) { return transfer(source, destination, true); }

Result<Object> copyItem(const Location& source, const Location& destination)
{
    CALVENTO_TRY_VOID(transfer(source, destination, false));
    return uriResult(destination);
}

} // namespace calvento::filesystem
