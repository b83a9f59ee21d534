#pragma once

// Who fires the notifications of one application: the process that holds
// the owner lock beside its notification store. A running instance holds it
// from before it reads the store until after its last write; the notification
// agent holds it only while the application is not running. The lock is an
// flock(2) on a file, so the kernel drops it when its holder exits or
// crashes: a dead owner never keeps the other side from firing.

#include "base/Result.h"

#include <filesystem>
#include <memory>

namespace calvento::platform {

class NotificationStoreOwner {
public:
    // The lock file of a store: "owner.lock" in the store's folder.
    static std::filesystem::path lockFileFor(const std::filesystem::path& storeFile);

    // Null when another process (or another holder in this one) owns it.
    static Result<std::unique_ptr<NotificationStoreOwner>> tryAcquire(const std::filesystem::path& storeFile);
    // Waits until the current owner lets go.
    static Result<std::unique_ptr<NotificationStoreOwner>> acquire(const std::filesystem::path& storeFile);
    // Whether someone owns the store right now (a look, not a hold).
    static bool isOwned(const std::filesystem::path& storeFile);

    NotificationStoreOwner(const NotificationStoreOwner&) = delete;
    NotificationStoreOwner& operator=(const NotificationStoreOwner&) = delete;
    ~NotificationStoreOwner();

private:
    explicit NotificationStoreOwner(int fd) : m_fd(fd) { }
    static Result<std::unique_ptr<NotificationStoreOwner>> lock(const std::filesystem::path& storeFile, bool wait);
    int m_fd;
};

} // namespace calvento::platform
