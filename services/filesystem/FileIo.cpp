#include "services/filesystem/FileIo.h"

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace calvento::filesystem {

void UniqueFd::reset()
{
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
}

int UniqueFd::close()
{
    if (m_fd < 0)
        return 0;
    int rc = ::close(std::exchange(m_fd, -1));
    return rc == 0 ? 0 : errno;
}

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
        data.remove_prefix(size_t(n));
    }
    return 0;
}

} // namespace calvento::filesystem
