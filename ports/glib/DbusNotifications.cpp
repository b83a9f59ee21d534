/*
 * Talks to the desktop's notification server over the session bus without blocking. Starting up is
 * a chain of asynchronous steps: get the bus, subscribe to the server's signals, then ask for its
 * capabilities. Notifications requested before the chain ends wait in a queue, which is run
 * whether it succeeds or fails. Replies hold the client weakly and share one cancellable, so the
 * client can be destroyed while calls are under way.
 */
#include "ports/glib/DbusNotifications.h"

namespace calvento::glib {

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr int kCallTimeoutMs = 5000;

// What an asynchronous call needs when it comes back: the client, weakly.
template<typename Extra>
struct Pending {
    // A reply can arrive after the client is destroyed, so the callback has to lock this before it
    // touches the client.
    std::weak_ptr<DbusNotifications> self;
    Extra extra;
};

} // namespace

std::shared_ptr<DbusNotifications> DbusNotifications::create(Signals signals, std::function<void(const std::string&)> report)
{
    auto client = std::shared_ptr<DbusNotifications>(new DbusNotifications(std::move(signals), std::move(report)));
    // Starting has to wait until a shared_ptr owns the object: in the constructor weak_from_this()
    // would be empty and each reply would be dropped.
    client->start();
    return client;
}

DbusNotifications::DbusNotifications(Signals signals, std::function<void(const std::string&)> report)
    : m_signals(std::move(signals))
    , m_report(std::move(report))
    , m_cancellable(GObjectPtr<GCancellable>::adopt(g_cancellable_new()))
{
}

DbusNotifications::~DbusNotifications()
{
    // Cancelling ends the calls still under way with an error. The subscription must go as well,
    // since onSignal receives a plain pointer to this object.
    g_cancellable_cancel(m_cancellable.get());
    if (m_connection && m_subscription)
        g_dbus_connection_signal_unsubscribe(m_connection.get(), m_subscription);
}

template<typename Holder, typename Finish, typename Use>
void DbusNotifications::settle(gpointer data, Finish finish, const char* failure, const char* noReason, Use use)
{
    // Takes back ownership of the Pending that the caller allocated. The cast fits only calls
    // started with Pending<int>; Notify carries another type and handles its own reply.
    std::unique_ptr<Pending<int>> pending(static_cast<Pending<int>*>(data));
    GErrorPtr error;
    // The call is finished before the client is looked up, so the result is received and released
    // even when the client is gone.
    Holder result = finish(error.out());
    auto self = pending->self.lock();
    if (!self)
        return;
    if (!result) {
        self->off(std::string(failure) + " (" + error.message(noReason) + ")");
        return;
    }
    use(*self, std::move(result));
}

void DbusNotifications::start()
{
    auto* pending = new Pending<int> { weak_from_this(), 0 };
    g_bus_get(G_BUS_TYPE_SESSION, m_cancellable.get(), +[](GObject*, GAsyncResult* result, gpointer data) {
        settle<GObjectPtr<GDBusConnection>>(data,
            [result](GError** error) { return GObjectPtr<GDBusConnection>::adopt(g_bus_get_finish(result, error)); },
            "no session bus", "unknown error",
            [](DbusNotifications& self, GObjectPtr<GDBusConnection> connection) { self.connected(std::move(connection)); });
    }, pending);
}

void DbusNotifications::connected(GObjectPtr<GDBusConnection> connection)
{
    m_connection = std::move(connection);
    // Only signals from the server that owns the name count: another client
    // on the bus must not be able to fake a tap or a reply.
    m_subscription = g_dbus_connection_signal_subscribe(m_connection.get(), kName, kInterface, nullptr, kPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &DbusNotifications::onSignal, this, nullptr);
    // The subscription is already in place, so no signal that follows the first notification is
    // missed.
    askCapabilities();
}

void DbusNotifications::askCapabilities()
{
    auto* pending = new Pending<int> { weak_from_this(), 0 };
    g_dbus_connection_call(m_connection.get(), kName, kPath, kInterface, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, m_cancellable.get(), +[](GObject* source, GAsyncResult* result, gpointer data) {
            settle<GVariantPtr>(data,
                [source, result](GError** error) { return GVariantPtr(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error)); },
                "no notification server on the session bus", "no answer",
                [](DbusNotifications& self, GVariantPtr reply) {
                    GVariantIter* iter = nullptr;
                    g_variant_get(reply.get(), "(as)", &iter);
                    const char* capability = nullptr;
                    // "&s" lends a pointer into the reply, which stays valid because the reply
                    // outlives the loop.
                    while (g_variant_iter_next(iter, "&s", &capability))
                        self.m_capabilities.insert(capability);
                    g_variant_iter_free(iter);
                    self.m_available = true;
                    self.ready();
                });
        }, pending);
}

// Ends the startup chain after a failure. The reason is reported once at most, and the queue still
// runs so that waiting requests learn that nothing was shown.
void DbusNotifications::off(const std::string& why)
{
    if (!m_reported && m_report)
        m_report("Desktop notifications are off: " + why + "; notifications show in the window only.");
    m_reported = true;
    m_available = false;
    ready();
}

void DbusNotifications::ready()
{
    m_asked = true;
    // The queue is moved out before it runs. A task that calls whenReady() again finds m_asked set
    // and runs at once, so the list being walked never changes.
    auto waiting = std::move(m_waiting);
    m_waiting.clear();
    for (auto& task : waiting)
        task();
}

void DbusNotifications::whenReady(std::function<void()> task)
{
    if (m_asked)
        task();
    else
        m_waiting.push_back(std::move(task));
}

// Shows a notification once the startup chain has ended. done receives the server's id for it, or
// nothing when there is no server or the call fails; it is not called when the call is cancelled
// because the client goes away.
void DbusNotifications::notify(Request request, std::function<void(std::optional<uint32_t>)> done)
{
    whenReady([weak = weak_from_this(), request = std::move(request), done = std::move(done)]() mutable {
        auto self = weak.lock();
        if (!self || !self->m_available || !self->m_connection) {
            done(std::nullopt);
            return;
        }
        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        // The protocol wants one flat list with key and label in turn: the pairs (open, Open) and
        // (later, Later) become open, Open, later, Later.
        for (auto& [key, label] : request.actions) {
            g_variant_builder_add(&actions, "s", key.c_str());
            g_variant_builder_add(&actions, "s", label.c_str());
        }
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        for (auto& [key, value] : request.textHints)
            g_variant_builder_add(&hints, "{sv}", key.c_str(), g_variant_new_string(value.c_str()));
        for (auto& [key, value] : request.boolHints)
            g_variant_builder_add(&hints, "{sv}", key.c_str(), g_variant_new_boolean(value));
        // The server expects this hint as a byte, so it cannot go through the text or bool hints.
        // Without a value it is left out and the server decides.
        if (request.urgency)
            g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(*request.urgency));
        // This consumes both builders, and the call below takes over the floating result, so
        // nothing here needs to be freed.
        GVariant* parameters = g_variant_new("(susssasa{sv}i)", request.appName.c_str(), request.replacesId,
            request.appIcon.c_str(), request.summary.c_str(), request.body.c_str(), &actions, &hints, request.expireTimeout);
        auto* pending = new Pending<std::function<void(std::optional<uint32_t>)>> { weak, std::move(done) };
        g_dbus_connection_call(self->m_connection.get(), kName, kPath, kInterface, "Notify", parameters, G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, self->m_cancellable.get(), +[](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Pending<std::function<void(std::optional<uint32_t>)>>> pending(
                    static_cast<Pending<std::function<void(std::optional<uint32_t>)>>*>(data));
                GErrorPtr error;
                GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
                if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
                    return; // the client is going away
                std::optional<uint32_t> id;
                // Any other failure, such as a timeout after 5000 ms, leaves id empty, and done is
                // told so.
                if (reply) {
                    uint32_t value = 0;
                    g_variant_get(reply.get(), "(u)", &value);
                    id = value;
                }
                pending->extra(id);
            }, pending);
    });
}

void DbusNotifications::close(uint32_t id)
{
    if (!m_available || !m_connection)
        return;
    // Nobody waits for the answer, so there is no callback. The client's cancellable is left out
    // too, so destroying the client right after does not cancel the request.
    g_dbus_connection_call(m_connection.get(), kName, kPath, kInterface, "CloseNotification", g_variant_new("(u)", id), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr, nullptr);
}

void DbusNotifications::onSignal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
    GVariant* parameters, gpointer data)
{
    auto* self = static_cast<DbusNotifications*>(data);
    std::string name = signal;
    // The type is checked before unpacking because g_variant_get requires a matching format. The
    // key and the reply text point into parameters, so a handler that keeps them must copy them.
    if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        uint32_t id = 0;
        const char* key = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &key);
        if (self->m_signals.actionInvoked)
            self->m_signals.actionInvoked(id, key);
    } else if (name == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        uint32_t id = 0, reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        if (self->m_signals.closed)
            self->m_signals.closed(id, ClosedReason(reason));
    } else if (name == "NotificationReplied" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        uint32_t id = 0;
        const char* text = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &text);
        if (self->m_signals.replied)
            self->m_signals.replied(id, text);
    }
}

} // namespace calvento::glib
