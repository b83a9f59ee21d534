#include "services/filesystem/Operations.h"

#include "base/Base64.h"
#include "platform/ResolveBeneath.h"
#include "services/filesystem/FileIo.h"

#include <cerrno>
#include <cmath>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <linux/fs.h>
#include <memory>
#include <random>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace calvento::filesystem {

namespace fs = std::filesystem;
using platform::ResolveBeneath;

namespace {

std::string itemPath(const Url& url) { return url.fileSystemPath(); }

bool statPath(const std::string& path, struct ::statx& out)
{
    constexpr unsigned kMask = STATX_BASIC_STATS | STATX_BTIME;
    return ::statx(AT_FDCWD, path.c_str(), 0, kMask, &out) == 0;
}

bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Error notFound(const Url& url) { return fileError(kFileNotFound, notFoundDescription(itemPath(url))); }
Error failedWith(std::string_view action, const Url& url, int err)
{
    return operationFailed(describeFailure(action, url.lastPathComponent(), err));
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

// The base opened, and the location's path beneath it.
Result<std::pair<ResolveBeneath, std::string>> beneath(const Location& location)
{
    auto base = CALVENTO_TRY(ResolveBeneath::open(location.beneath));
    auto relative = base.relativeOf(itemPath(location));
    if (!relative)
        return Error { "posix", EXDEV, {} };
    return std::pair { std::move(base), std::move(*relative) };
}

int errnoOf(const Error& error) { return ResolveBeneath::errnoOf(error); }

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

// Writes the payload's bytes in place of the file: into a new file in the
// same directory, flushed, then renamed over the target. Links to the
// target are followed beneath the location's directory, so the file they
// lead to is the one replaced.
Result<void> writeContents(const Location& location, const Payload& payload)
{
    if (auto f = unsupportedScheme(location))
        return *f;
    std::optional<std::string> encoded;
    std::string_view bytes;
    if (payload.encoding) {
        encoded = encodeText(payload.text, *payload.encoding);
        if (!encoded)
            return operationFailed("The file \u201C" + location.lastPathComponent() + "\u201D couldn\u2019t be saved using text encoding "
                + textEncodingTitle(*payload.encoding) + ".");
        bytes = *encoded;
    } else {
        bytes = std::string_view(reinterpret_cast<const char*>(payload.bytes.data()), payload.bytes.size());
    }
    auto where = beneath(location);
    if (!where.ok())
        return failedWith("saved", location, errnoOf(where.error()));
    auto& [base, relative] = where.value();
    auto target = base.locate(relative);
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
    Url parent = location.deletingLastPathComponent();
    if (!exists(itemPath(parent))) {
        if (!recursive)
            return fileError(kMissingParentDirectory, std::string(kParentMissingDescription));
        CALVENTO_TRY_VOID(makeDirectory(parent, true));
    }
    return writeContents(location, payload);
}

// The shallow listing: names in the order the system returns them.
Result<std::vector<std::string>> listNames(const Url& location)
{
    if (auto f = unsupportedScheme(location))
        return *f;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(itemPath(location).c_str()), ::closedir);
    if (!dir)
        return operationFailed("The folder \u201C" + location.lastPathComponent() + "\u201D couldn\u2019t be opened: " + errnoText(errno) + ".");
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno)
                return operationFailed("The folder \u201C" + location.lastPathComponent() + "\u201D couldn\u2019t be read: " + errnoText(errno) + ".");
            break;
        }
        std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    return names;
}

// Removes the entry the location names, a directory with all it holds,
// from its parent opened beneath the location's directory; links are
// removed, never followed. A final "." names the directory itself ("sub/."
// removes "sub").
Result<void> removeAll(const Location& location)
{
    if (auto f = unsupportedScheme(location))
        return *f;
    auto where = beneath(location);
    if (!where.ok())
        return failedWith("removed", location, errnoOf(where.error()));
    auto& [base, relative] = where.value();
    auto parent = base.parentOf(relative);
    if (!parent.ok())
        return failedWith("removed", location, errnoOf(parent.error()));
    if (parent->second.empty()) {
        // The base directory itself: from its own parent.
        if (location.beneath == "/")
            return failedWith("removed", location, EBUSY);
        return removeAll(Location { static_cast<const Url&>(location) });
    }
    if (auto removed = platform::removeTree(parent->first.get(), parent->second); !removed.ok())
        return failedWith("removed", location, errnoOf(removed.error()));
    return {};
}

// The destination must not exist, as for the platform's move and copy.
Result<void> moveNoReplace(const Url& source, const Url& destination)
{
    std::string from = itemPath(source), to = itemPath(destination);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
        // A file system without the no-replace flag: check, then rename.
        struct stat st;
        if (::lstat(to.c_str(), &st) == 0)
            return failedWith("moved", source, EEXIST);
        if (::rename(from.c_str(), to.c_str()) == 0)
            return {};
        err = errno;
    }
    if (err != EXDEV)
        return failedWith("moved", source, err);
    // Across file systems a move is a copy and a removal.
    std::error_code ec;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec)
        return failedWith("moved", source, ec.value());
    fs::remove_all(from, ec);
    if (ec)
        return failedWith("moved", source, ec.value());
    return {};
}

Result<void> copyNoReplace(const Url& source, const Url& destination)
{
    std::string from = itemPath(source), to = itemPath(destination);
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0)
        return failedWith("copied", source, EEXIST);
    std::error_code ec;
    auto status = fs::symlink_status(from, ec);
    if (!ec && fs::is_directory(status)) {
        fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    } else if (!ec && fs::is_symlink(status)) {
        fs::copy_symlink(from, to, ec);
    } else if (!ec) {
        fs::copy_file(from, to, fs::copy_options::none, ec);
    }
    if (ec)
        return failedWith("copied", source, ec.value());
    return {};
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

bool itemExists(const Url& url) { return exists(itemPath(url)); }

Result<UniqueFd> openBeneath(const Location& location, int flags, mode_t mode)
{
    auto [base, relative] = CALVENTO_TRY(beneath(location));
    return base.openFile(relative, flags, mode);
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

Result<Object> readFile(const Location& location, std::optional<TextEncoding> encoding, int64_t offset, int64_t length)
{
    if (!itemExists(location))
        return notFound(location);
    UniqueFd fd = CALVENTO_TRY(openForReading(location));
    bool partial = offset > 0 || length > 0;
    if (partial && offset >= 1 && ::lseek(fd.get(), off_t(offset), SEEK_SET) < 0)
        return failedWith("read", location, errno);
    int64_t limit = partial && length >= 1 ? length : -1;
    std::string bytes;
    int err = 0;
    if (auto left = bytesLeft(fd.get()); left && *left > 0) {
        // A regular file: read what it holds now (or the length asked for),
        // straight into the answer's text.
        size_t count = limit >= 0 ? std::min(*left, size_t(limit)) : *left;
        if (count > kWholeReadLimit)
            return operationFailed(tooLargeDescription(location.lastPathComponent()));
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
            return operationFailed(tooLargeDescription(location.lastPathComponent()));
    }
    if (err)
        return failedWith("read", location, err);
    fd.close(); // a failure to close after reading changes nothing
    if (!encoding)
        return Object { { "data", base64Of(bytes) } };
    auto text = decodeText(std::move(bytes), *encoding);
    if (!text) {
        if (partial)
            return operationFailed(cantDecodeDescription(encodingName(*encoding)));
        return operationFailed("The file \u201C" + location.lastPathComponent() + "\u201D couldn\u2019t be opened using text encoding "
            + textEncodingTitle(*encoding) + ".");
    }
    return Object { { "data", std::move(*text) } };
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
    std::string_view bytes;
    if (payload.encoding) {
        encoded = encodeText(payload.text, *payload.encoding);
        if (!encoded)
            return operationFailed(cantDecodeDescription(encodingName(*payload.encoding)));
        // Text appended to an existing file continues it: no second byte-order mark.
        if (*payload.encoding == TextEncoding::Utf16)
            encoded->erase(0, 2);
        bytes = *encoded;
    } else {
        bytes = std::string_view(reinterpret_cast<const char*>(payload.bytes.data()), payload.bytes.size());
    }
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
    if (int err = writeAll(fd.get(), bytes))
        return failedWith("saved", location, err);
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

Result<void> makeDirectory(const Url& location, bool recursive)
{
    if (!exists(itemPath(location.deletingLastPathComponent())) && !recursive)
        return fileError(kMissingParentDirectory, std::string(kParentMissingDescription));
    if (itemExists(location))
        return fileError(kDirectoryExists, std::string(kDirectoryExistsDescription));
    if (auto f = unsupportedScheme(location))
        return *f;
    std::string path = itemPath(location);
    if (recursive) {
        std::error_code ec;
        fs::create_directories(path, ec);
        if (ec)
            return failedWith("created", location, ec.value());
    } else if (::mkdir(path.c_str(), 0777) != 0) {
        return failedWith("created", location, errno);
    }
    return {};
}

Result<void> removeDirectory(const Location& location, bool recursive)
{
    if (!itemExists(location))
        return notFound(location);
    if (!recursive) {
        if (!CALVENTO_TRY(listNames(location)).empty())
            return fileError(kDirectoryNotEmpty, std::string(kNotEmptyDescription));
    }
    return removeAll(location);
}

Result<Object> statItem(const Url& location)
{
    if (!itemExists(location))
        return notFound(location);
    struct ::statx st {};
    if (!statPath(itemPath(location), st))
        return failedWith("examined", location, errno);
    return fileItemRecord(location, st);
}

Result<Object> readDirectory(const Url& location)
{
    if (!itemExists(location))
        return notFound(location);
    auto names = CALVENTO_TRY(listNames(location));
    Url directory = location.asDirectory();
    Array files;
    files.reserve(names.size());
    for (auto& name : names) {
        Url entry = directory.appendingPathComponent(name, Url::DirectoryHint::CheckFileSystem);
        files.emplace_back(CALVENTO_TRY(statItem(entry)));
    }
    return Object { { "files", std::move(files) } };
}

Object uriResult(const Url& location) { return Object { { "uri", location.absoluteString() } }; }

namespace {

// Two names of one directory entry ("a.txt" and "./a.txt", or a path
// through a linked folder): the containing folders resolved, the last
// component as it is. Treating such a pair as different would delete the
// source as "the existing destination" and then fail the move.
bool sameEntry(const Url& a, const Url& b)
{
    auto entry = [](const Url& url) -> std::optional<std::string> {
        std::string path = itemPath(url);
        auto slash = path.rfind('/');
        if (slash == std::string::npos || slash + 1 == path.size())
            return std::nullopt;
        auto parent = platform::canonicalFilePath(slash == 0 ? "/" : path.substr(0, slash));
        if (!parent)
            return std::nullopt;
        return *parent + (parent->ends_with("/") ? "" : "/") + path.substr(slash + 1);
    };
    auto x = entry(a), y = entry(b);
    return x && y && *x == *y;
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
    std::string to = itemPath(destination);
    if (exists(to) && !isDirectory(to)) {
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
