#include "App/RegisterServices.h"

namespace calvento {

void registerServices(Bridge& bridge, const platform::Environment& environment)
{
    // Each service adds its registration here, e.g.
    // bridge.registerService("App", [environment](Bridge&) { return makeAppService(environment); });
    (void)bridge;
    (void)environment;
}

} // namespace calvento
