#pragma once

// A client of the desktop's notification service on the session bus
// (org.freedesktop.Notifications): Notify with actions and hints,
// CloseNotification, the server's capabilities, and the ActionInvoked,
// NotificationClosed and NotificationReplied signals. Everything is
// asynchronous and runs on the main thread. Without a session bus or a
// server it says why, once, and every request is dropped.

#include "ports/glib/GObjectPtr.h"

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace calvento::glib {

// The sound theme's event for a notification without a sound file of its own.
inline constexpr const char* kMessageSoundEvent = "message-new-instant";

// Why a desktop notification went away (the NotificationClosed reasons).
enum class ClosedReason : uint32_t { Expired = 1, DismissedByUser = 2, Closed = 3, Undefined = 4 };

class DbusNotifications : public std::enable_shared_from_this<DbusNotifications> {
public:
    struct Signals {
        std::function<void(uint32_t id, const std::string& actionKey)> actionInvoked;
        std::function<void(uint32_t id, ClosedReason reason)> closed;
        std::function<void(uint32_t id, const std::string& text)> replied;
    };

    struct Request {
        std::string appName;
        uint32_t replacesId { 0 };
        std::string appIcon;
        std::string summary;
        std::string body;
        std::vector<std::pair<std::string, std::string>> actions; // key, label
        // Hints by type: text ("sound-file", "image-path", ...), booleans
        // ("suppress-sound", "transient") and the urgency byte.
        std::vector<std::pair<std::string, std::string>> textHints;
        std::vector<std::pair<std::string, bool>> boolHints;
        std::optional<uint8_t> urgency;
        int32_t expireTimeout { -1 };
    };

    // `report` receives the one line that says why desktop notifications are
    // off (and nothing else). Connects to the session bus at once.
    static std::shared_ptr<DbusNotifications> create(Signals signals, std::function<void(const std::string&)> report);
    ~DbusNotifications();

    // Whether a server answered; its capabilities ("actions", "body-markup",
    // "inline-reply", "sound", ...).
    bool available() const { return m_available; }
    bool hasCapability(const std::string& capability) const { return m_capabilities.contains(capability); }
    // Runs once the server has been asked (at once when it already was).
    void whenReady(std::function<void()> task);

    // The server's id of the notification, or none when it could not be shown.
    void notify(Request request, std::function<void(std::optional<uint32_t>)> done);
    void close(uint32_t id);

    // The bus, for others who signal on it (the launcher badge); may be null.
    GDBusConnection* connection() const { return m_connection.get(); }

private:
    DbusNotifications(Signals signals, std::function<void(const std::string&)> report);
    void start();
    // The end of one of the calls that decide whether the desktop shows
    // notifications (the session bus, then the server's capabilities):
    // nothing once the client has gone, off() with `failure` and GLib's
    // reason when the call gave nothing, else `use` with what it gave.
    template<typename Holder, typename Finish, typename Use>
    static void settle(gpointer pending, Finish finish, const char* failure, const char* noReason, Use use);
    void connected(GObjectPtr<GDBusConnection> connection);
    void askCapabilities();
    void ready();
    void off(const std::string& why);
    static void onSignal(GDBusConnection*, const char* sender, const char* path, const char* interface,
        const char* signal, GVariant* parameters, gpointer data);

    Signals m_signals;
    std::function<void(const std::string&)> m_report;
    GObjectPtr<GDBusConnection> m_connection;
    GObjectPtr<GCancellable> m_cancellable;
    guint m_subscription { 0 };
    bool m_asked { false };
    bool m_available { false };
    bool m_reported { false };
    std::set<std::string> m_capabilities;
    std::vector<std::function<void()>> m_waiting;
};

} // namespace calvento::glib
