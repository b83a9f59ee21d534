#pragma once

// Registers every native service with the bridge, in the order the web layer
// sees them announced, each built from its own dependencies.

#include "bridge/Bridge.h"
#include "services/app/AppService.h"
#include "services/browser/BrowserService.h"
#include "services/filesystem/FilesystemDependencies.h"
#include "services/local-notifications/LocalNotificationsService.h"
#include "services/share/ShareService.h"

namespace calvento {

struct ServiceDependencies {
    app::AppService::Dependencies app;
    browser::BrowserService::Dependencies browser;
    share::ShareService::Dependencies share;
    filesystem::FilesystemDependencies filesystem;
    local_notifications::LocalNotificationsService::Dependencies localNotifications;
};

void registerServices(Bridge& bridge, const ServiceDependencies& dependencies);

} // namespace calvento
