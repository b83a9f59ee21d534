#pragma once

// What an attached service asks of the bridge that owns it: its events on
// their way to the listeners, the plugin configuration, the bridge log and
// the main queue. The bridge is the one implementation; a service reaches it
// through this interface and so needs nothing of the bridge's own header.

#include "base/Value.h"
#include "bridge/Log.h"
#include "bridge/PluginConfig.h"
#include "platform/TaskQueue.h"

#include <memory>
#include <optional>
#include <string_view>

namespace calvento {

enum class Retain { No, UntilConsumed };

class ServiceHost {
public:
    virtual ~ServiceHost() = default;

    // Events to listeners. Safe from any thread; delivered on the main thread.
    virtual void notifyListeners(std::string_view service, std::string_view event, std::optional<Object> data,
        Retain retain) = 0;
    virtual Log& log() const = 0;
    virtual const PluginConfig& config() const = 0;
    virtual const std::shared_ptr<platform::TaskQueue>& mainQueue() const = 0;
};

} // namespace calvento
