#include "App/RegisterServices.h"

#include "services/app/AppService.h"

namespace calvento {

void registerServices(Bridge& bridge, const platform::Environment& environment)
{
    bridge.registerService("App", [environment](Bridge&) { return makeAppService(environment); });
    // Each service adds its registration here, e.g.
    // bridge.registerService("App", [environment](Bridge&) { return makeAppService(environment); });
    (void)bridge;
    (void)environment;
}

} // namespace calvento
