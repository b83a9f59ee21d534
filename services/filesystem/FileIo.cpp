/*
 * Reads, writes and copies through open descriptors; the functions that do so return 0 or an errno
 * value, which errnoText and describeFailure put into words. readUpTo grows a string until a limit
 * or the end of the file, while readChunk fills one chunk and can turn it into Base64 in the same
 * memory. copyEntry copies a file, a link or a whole directory tree, calling itself for each
 * child, and hands file contents to copyBytes, which falls back on read and writeAll.
 */
#include "services/filesystem/FileIo.h"

#include "base/Base64.h"
#include "base/HugePages.h"
#include "platform/ResolveBeneath.h"

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace calvento::filesystem {

std::string errnoText(int err)
{
    // The English text whatever the process locale (the desktop port sets one).
    if (const char* text = strerrordesc_np(err))
        return text;
    return "Error " + std::to_string(err);
}

std::string describeFailure(std::string_view action, std::string_view name, int err)
{
    return "The file \u201C" + std::string(name) + "\u201D couldn\u2019t be " + std::string(action) + ": " + errnoText(err) + ".";
}

// A negative count reads to the end. New bytes go after what `out` already holds, and on failure
// the bytes read so far stay in it.
int readUpTo(int fd, std::string& out, int64_t count)
{
    constexpr size_t kMaxPerCall = size_t(1) << 30;
    size_t start = out.size();
    size_t limit = count >= 0 ? size_t(count) : SIZE_MAX;
    // The first allocation is what the file still holds (plus one byte, so
    // that the end shows without a second allocation); it grows by doubling
    // for files whose size is unknown or changing.
    size_t hint = size_t(64) << 10;
    struct stat st;
    off_t position = ::lseek(fd, 0, SEEK_CUR);
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && position >= 0)
        hint = st.st_size > position ? size_t(st.st_size - position) + 1 : 1;
    size_t have = 0;
    while (have < limit) {
        if (out.size() == start + have) {
            // A 10-byte file gets 11 bytes: one read can take the 10, and the next finds the end
            // with the spare byte. With an unknown size the buffer goes 64, 128, 256 KiB as it
            // fills. The step is at least 1, because a read of zero bytes would return 0 and look
            // like the end.
            size_t grow = std::min({ have == 0 ? hint : have, limit - have, kMaxPerCall });
            out.resize(start + have + grow);
        }
        ssize_t n = ::read(fd, out.data() + start + have, std::min(out.size() - start - have, kMaxPerCall));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            out.resize(start + have);
            return err;
        }
        if (n == 0)
            break;
        have += size_t(n);
    }
    out.resize(start + have);
    return 0;
}

// No value means that the size cannot be told, as for a pipe; 0 means a regular file positioned at
// its end or past it.
std::optional<size_t> bytesLeft(int fd)
{
    struct stat st;
    off_t position = ::lseek(fd, 0, SEEK_CUR);
    if (position < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return st.st_size > position ? size_t(st.st_size - position) : 0;
}

int readChunk(int fd, size_t count, ChunkForm form, std::string& out)
{
    constexpr size_t kMaxPerCall = size_t(1) << 30;
    size_t length = form == ChunkForm::Base64 ? base64::encodedLength(count) : count;
    out.clear();
    // Has to come before resize, which allocates by itself and writes to the whole length.
    reserveWithHugePages(out, length);
    out.resize(length);
    // The bytes are read into the tail of the buffer so that the text can be written from the
    // front: 6 bytes need 8 characters and start at offset 2. For Raw the lead is 0.
    size_t lead = length - count;
    char* into = out.data() + lead;
    size_t have = 0;
    while (have < count) {
        ssize_t n = ::read(fd, into + have, std::min(count - have, kMaxPerCall));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            out.clear();
            return err;
        }
        if (n == 0)
            break;
        have += size_t(n);
    }
    if (form == ChunkForm::Raw) {
        out.resize(have);
        return 0;
    }
    if (have < count) {
        // The file ended early: move the bytes to where their shorter text ends.
        size_t shorter = base64::encodedLength(have);
        // If only 3 of those 6 bytes came, the text takes 4 characters and the bytes move from
        // offset 2 to 1. The ranges can overlap, hence memmove, and shrinking the string first
        // could cut the bytes off.
        std::memmove(out.data() + shorter - have, into, have);
        out.resize(shorter);
    }
    base64::encodeInPlace(out.data(), have);
    return 0;
}

int writeAll(int fd, std::string_view data)
{
    constexpr size_t kMaxPerCall = size_t(1) << 30;
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), std::min(data.size(), kMaxPerCall));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // A write may take only part of the data; the loop carries on with the rest.
        data.remove_prefix(size_t(n));
    }
    return 0;
}

namespace {

// The bytes of one regular file into another: in the kernel where it can,
// otherwise (and for a file that reports no size, as under /proc) by reading
// to the end.
int copyBytes(int in, int out)
{
    bool copied = false;
    for (;;) {
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
        if (n > 0) {
            copied = true;
            continue;
        }
        if (n == 0 && copied)
            return 0;
        if (n < 0 && errno == EINTR)
            continue;
        // An error after a first part went through is final; the loop below is only for files of
        // which nothing was copied.
        if (n < 0 && copied)
            return errno;
        break; // nothing copied: the kernel cannot, or the file says it is empty
    }
    constexpr size_t kBuffer = size_t(128) << 10;
    auto buffer = std::make_unique<char[]>(kBuffer);
    for (;;) {
        ssize_t n = ::read(in, buffer.get(), kBuffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        if (int err = writeAll(out, std::string_view(buffer.get(), size_t(n))))
            return err;
    }
}

} // namespace

int copyEntry(int from, const std::string& name, int to, const std::string& toName, size_t pathLength, std::string* notRegular)
{
    auto refuse = [&] {
        if (notRegular)
            *notRegular = name;
        return EINVAL;
    };
    // Each level adds a separator and a name, so this limit also ends the recursion if the tree
    // being copied contains its own target.
    if (pathLength >= PATH_MAX)
        return ENAMETOOLONG;
    struct stat st;
    if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    mode_t mode = st.st_mode & 07777;
    if (S_ISLNK(st.st_mode)) {
        // One byte more than the reported size: a 10-byte target leaves the 11th free, while a
        // full buffer shows that the link has grown. A link that reports no size gets room for
        // PATH_MAX.
        std::string target(size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        ssize_t n = ::readlinkat(from, name.c_str(), target.data(), target.size());
        if (n < 0)
            return errno;
        if (size_t(n) >= target.size())
            return ENAMETOOLONG; // grew since it was looked at
        target.resize(size_t(n));
        return ::symlinkat(target.c_str(), to, toName.c_str()) == 0 ? 0 : errno;
    }
    if (S_ISDIR(st.st_mode)) {
        // Opened before the target is made, so a source that cannot be read leaves no empty
        // directory behind.
        UniqueFd source(::openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!source)
            return errno;
        if (::mkdirat(to, toName.c_str(), mode) != 0)
            return errno;
        UniqueFd target(::openat(to, toName.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!target)
            return errno;
        auto names = platform::entryNames(source.get());
        if (!names.ok())
            return platform::ResolveBeneath::errnoOf(names.error());
        for (auto& entry : names.value())
            if (int err = copyEntry(source.get(), entry, target.get(), entry, pathLength + 1 + entry.size(), notRegular))
                return err;
        return 0;
    }
    if (!S_ISREG(st.st_mode))
        return refuse();
    // O_NONBLOCK: a FIFO put in the file's place refuses below instead of waiting.
    UniqueFd in(::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!in)
        return errno;
    // The name may have passed to another file since fstatat, so the type is checked again, and
    // the final mode taken, from what was really opened.
    struct stat opened;
    if (::fstat(in.get(), &opened) != 0)
        return errno;
    if (!S_ISREG(opened.st_mode))
        return refuse();
    UniqueFd out(::openat(to, toName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!out)
        return errno;
    if (int err = copyBytes(in.get(), out.get()))
        return err;
    // The mode exactly, not as the umask left it.
    if (::fchmod(out.get(), opened.st_mode & 07777) != 0)
        return errno;
    return out.close();
}

} // namespace calvento::filesystem
