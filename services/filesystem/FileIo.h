#pragma once

// Thin RAII layer over the POSIX calls the operations make, with the
// descriptions that complete an operation-failed message.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

namespace calvento::filesystem {

// An owned file descriptor, closed on every path out.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) { }
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) { }
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    // Closes now; returns the close's errno (0 when it went well).
    int close();
    void reset();

private:
    int m_fd { -1 };
};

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

} // namespace calvento::filesystem
