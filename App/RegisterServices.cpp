#include "App/RegisterServices.h"

#include "services/app/AppService.h"
#include "services/browser/BrowserService.h"
#include "services/filesystem/FilesystemService.h"
#include "services/local-notifications/LocalNotificationsService.h"
#include "services/share/ShareService.h"

namespace calvento {

void registerServices(Bridge& bridge, const platform::Environment& environment)
{
    bridge.registerService("App", [environment](Bridge&) { return makeAppService(environment); });
    bridge.registerService("Browser", [environment](Bridge&) { return browser::makeBrowserService(environment); });
    bridge.registerService("Share", [environment](Bridge&) { return share::makeShareService(environment); });
    // Each service adds its registration here, e.g.
    // bridge.registerService("App", [environment](Bridge&) { return makeAppService(environment); });
    bridge.registerService("Filesystem", [environment](Bridge&) { return makeFilesystemService(environment); });
    bridge.registerService("LocalNotifications", [environment](Bridge&) { return makeLocalNotificationsService(environment); });
}

} // namespace calvento
