#pragma once

// The bridge's record of URLs that opened the application. The scene's
// forwarded URL contexts and user activities arrive here; each is recorded
// as the last opening URL and announced on the process notification centre
// with a dictionary { "url": <absolute string>, "options": { ... } } (user
// activities carry no options).

#include "base/Value.h"
#include "platform/EventBus.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace calvento {

inline constexpr std::string_view kBridgeOpenUrlNotification = "CalventoBridgeOpenURLNotification";
inline constexpr std::string_view kBridgeOpenUniversalLinkNotification = "CalventoBridgeOpenUniversalLinkNotification";

// Keys of the open-URL options dictionary.
inline constexpr std::string_view kOpenUrlOptionSourceApplication = "UIApplicationOpenURLOptionsSourceApplicationKey";
inline constexpr std::string_view kOpenUrlOptionOpenInPlace = "UIApplicationOpenURLOptionsOpenInPlaceKey";

struct OpenUrlContext {
    std::string url;     // absolute string
    Object options;      // keyed by the option names above
};

class OpenUrlRecord {
public:
    explicit OpenUrlRecord(platform::EventBus& center) : m_center(center) { }

    // A set of URL contexts opened into the scene, in one call.
    void openUrlContexts(const std::vector<OpenUrlContext>& contexts);
    // A continued user activity that carries a web page URL (a universal link).
    void continueUserActivity(const std::string& webpageUrl);

    std::optional<std::string> lastUrl() const;

private:
    platform::EventBus& m_center;
    mutable std::mutex m_mutex;
    std::optional<std::string> m_last;
};

} // namespace calvento
