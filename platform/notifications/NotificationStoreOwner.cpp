/*
 * Takes an exclusive `flock` on a file beside the store and ties it to an object's lifetime.
 * `tryAcquire` and `acquire` differ only in whether `lock` waits, and `isOwned` tries the lock and
 * drops it again. A result has three outcomes: an owner, a null pointer when the lock is taken, or
 * an error.
 */
#include "platform/notifications/NotificationStoreOwner.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace calvento::platform {

std::filesystem::path NotificationStoreOwner::lockFileFor(const std::filesystem::path& storeFile)
{
    return storeFile.parent_path() / "owner.lock";
}

Result<std::unique_ptr<NotificationStoreOwner>> NotificationStoreOwner::lock(const std::filesystem::path& storeFile, bool wait)
{
    auto file = lockFileFor(storeFile);
    std::error_code ec;
    // A failure here is not checked, because the `open` below then fails and reports it.
    std::filesystem::create_directories(file.parent_path(), ec);
    // Close-on-exec: a program the owner starts (the agent) must not inherit the lock.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return Error { "posix", errno, "Cannot open " + file.string() + ": " + std::strerror(errno) };
    int rc;
    // A signal can interrupt the wait, which is no reason to give up.
    do
        rc = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Saved first, since `close` may overwrite `errno`.
        int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return std::unique_ptr<NotificationStoreOwner>();
        return Error { "posix", error, "Cannot lock " + file.string() + ": " + std::strerror(error) };
    }
    return std::unique_ptr<NotificationStoreOwner>(new NotificationStoreOwner(fd));
}

Result<std::unique_ptr<NotificationStoreOwner>> NotificationStoreOwner::tryAcquire(const std::filesystem::path& storeFile)
{
    return lock(storeFile, false);
}

Result<std::unique_ptr<NotificationStoreOwner>> NotificationStoreOwner::acquire(const std::filesystem::path& storeFile)
{
    return lock(storeFile, true);
}

bool NotificationStoreOwner::isOwned(const std::filesystem::path& storeFile)
{
    std::error_code ec;
    // Looking first keeps a mere question from creating the folder and the lock file.
    if (!std::filesystem::exists(lockFileFor(storeFile), ec))
        return false;
    auto probe = tryAcquire(storeFile);
    // A probe that fails with an error counts as not owned.
    return probe.ok() && !*probe;
}

NotificationStoreOwner::~NotificationStoreOwner() { ::close(m_fd); }

} // namespace calvento::platform
