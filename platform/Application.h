#pragma once

// The application's state and its four application notifications, posted in
// the platform's order. Ports drive it from window events; tests drive it
// directly. Read and changed on the main thread only.

#include "platform/EventBus.h"

namespace calvento::platform {

enum class ApplicationState { Active = 0, Inactive = 1, Background = 2 };

inline constexpr std::string_view kApplicationDidBecomeActive = "UIApplicationDidBecomeActiveNotification";
inline constexpr std::string_view kApplicationWillResignActive = "UIApplicationWillResignActiveNotification";
inline constexpr std::string_view kApplicationDidEnterBackground = "UIApplicationDidEnterBackgroundNotification";
inline constexpr std::string_view kApplicationWillEnterForeground = "UIApplicationWillEnterForegroundNotification";

class Application {
public:
    explicit Application(EventBus& center) : m_center(center) { }

    ApplicationState state() const { return m_state; }

    // Each step posts its notification only when it changes something, so a
    // port may call them freely from overlapping window events.
    void willResignActive();
    void didEnterBackground();
    void willEnterForeground();
    void didBecomeActive();

    // The moves a window makes, as sequences of the steps above.
    void moveToBackground(); // resign active (if active), then enter background
    void moveToForeground(); // enter foreground (if background), then become active

    // The object the application's notifications name as their sender.
    const void* sender() const { return this; }

private:
    EventBus& m_center;
    // The process starts inactive; the port activates it once the window shows.
    ApplicationState m_state { ApplicationState::Inactive };
    bool m_inBackground { false };
};

} // namespace calvento::platform
