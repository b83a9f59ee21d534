#pragma once

// Everything a service may be given at construction: the injected queues,
// clock, stores and the bundle. Ports fill it (the GTK port with real
// pieces, the testing port with pumped queues and a virtual clock). Later
// pieces add their own members here; a member a port does not provide stays
// null and the service that needs it treats it as unavailable.

#include "platform/Application.h"
#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/Container.h"
#include "platform/net/CookieStore.h"
#include "platform/NotificationCenter.h"
#include "platform/presentation/PresentationContext.h"
#include "platform/TaskQueue.h"
#include "platform/net/UrlSession.h"
#include "platform/notifications/NotificationCalendar.h"
#include "platform/notifications/UserNotificationCenter.h"

#include <memory>

namespace calvento {
class OpenUrlRecord;
class NotificationRouter;
}

namespace calvento::platform {

struct Environment {
    std::shared_ptr<TaskQueue> mainQueue;
    QueueFactory* queues { nullptr };
    std::shared_ptr<Clock> clock;
    NotificationCenter* notifications { nullptr };
    Application* application { nullptr };
    std::shared_ptr<Bundle> bundle;
    std::shared_ptr<Container> container;
    OpenUrlRecord* openUrls { nullptr };
    // The device's notification center, the bridge runtime's router that is
    // its delegate, and the user's calendar for notification schedules.
    std::shared_ptr<UserNotificationCenter> notificationCenter;
    std::shared_ptr<NotificationRouter> notificationRouter;
    std::shared_ptr<NotificationCalendar> notificationCalendar;
    // The bridge view controller's presentation context (browser, share sheet).
    std::shared_ptr<PresentationContext> presentation;
    // Shared with the web view's network session.
    std::shared_ptr<CookieStore> cookieStore;
    std::shared_ptr<UrlSession> urlSession;
};

} // namespace calvento::platform
