#pragma once

// What the "Filesystem" service is built from. Every member is required.

#include "base/NonNull.h"
#include "platform/Clock.h"
#include "platform/Container.h"
#include "platform/TaskQueue.h"
#include "platform/net/CookieStore.h"
#include "platform/net/UrlSession.h"

namespace calvento::filesystem {

struct FilesystemDependencies {
    NonNull<platform::TaskQueue> mainQueue;
    // Makes the queue that paces chunked reads.
    platform::QueueFactory& queues;
    NonNull<platform::Container> container;
    // For downloads: progress timing, the HTTP session and the cookies it
    // shares with the web view.
    NonNull<platform::Clock> clock;
    NonNull<platform::UrlSession> urlSession;
    NonNull<platform::CookieStore> cookieStore;
};

} // namespace calvento::filesystem
