#include "App/RegisterServices.h"

#include "services/app/AppService.h"
#include "services/local-notifications/LocalNotificationsService.h"

namespace calvento {

void registerServices(Bridge& bridge, const platform::Environment& environment)
{
    bridge.registerService("App", [environment](Bridge&) { return makeAppService(environment); });
    // Each service adds its registration here, e.g.
    // bridge.registerService("App", [environment](Bridge&) { return makeAppService(environment); });
    bridge.registerService("LocalNotifications", [environment](Bridge&) { return makeLocalNotificationsService(environment); });
}

} // namespace calvento
