/*
 * Hands the bridge one factory per service name, so registering itself builds no service.
 */
#include "App/RegisterServices.h"

#include "services/filesystem/FilesystemService.h"

namespace calvento {

void registerServices(Bridge& bridge, const ServiceDependencies& dependencies)
{
    // Each factory captures a copy of its part of the dependencies, so the struct passed in may be
    // gone by the time the bridge calls one.
    bridge.registerService("App", [deps = dependencies.app](Bridge&) { return makeAppService(deps); });
    bridge.registerService("Browser", [deps = dependencies.browser](Bridge&) { return browser::makeBrowserService(deps); });
    bridge.registerService("Share", [deps = dependencies.share](Bridge&) { return share::makeShareService(deps); });
    bridge.registerService("Filesystem", [deps = dependencies.filesystem](Bridge&) { return makeFilesystemService(deps); });
    bridge.registerService("LocalNotifications",
        [deps = dependencies.localNotifications](Bridge&) { return makeLocalNotificationsService(deps); });
}

} // namespace calvento
