/*
 * Move-only holder of a descriptor in which -1 means that nothing is held; closing, moving from
 * and releasing each leave -1 behind, so one holder does not close the same descriptor twice.
 */
#pragma once

// An owned file descriptor, closed on every path out.

#include <unistd.h>
#include <cerrno>
#include <utility>

namespace calvento::platform {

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
    int close()
    {
        if (m_fd < 0)
            return 0;
        // The member is already -1 when the result comes in, so after a failed close the
        // destructor does not try again on a number that may have been reused.
        int rc = ::close(std::exchange(m_fd, -1));
        return rc == 0 ? 0 : errno;
    }
    void reset()
    {
        if (m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
    }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd { -1 };
};

} // namespace calvento::platform
