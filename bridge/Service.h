#pragma once

// A native service as the bridge sees it: an identifier, a method table in
// registration order, and access to the bridge's facilities. Services are
// created, loaded and destroyed by the bridge; deferred work holds them
// through weak pointers.

#include "bridge/Log.h"
#include "bridge/PluginConfig.h"
#include "bridge/ServiceCall.h"
#include "bridge/ServiceHost.h"
#include "base/Value.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace calvento {

class Service : public std::enable_shared_from_this<Service> {
public:
    using Handler = std::function<void(const CallPtr&)>;
    // Run by the bridge on the main thread as the call arrives, when none of
    // the service's calls is waiting or running (so the call's order is
    // kept): it answers the call and returns true, or returns false without
    // answering, and the call is served on the service's queue as always.
    // For work that ends at once and never waits on a disk.
    using QuickHandler = std::function<bool(const CallPtr&)>;
    struct Method {
        std::string name;
        ReturnKind kind;
        Handler handler;
        QuickHandler quick;
        // The string option, if any, that a large call may carry in the
        // message's own text (see setLargeStringOption).
        std::string largeString;
    };

    explicit Service(std::string identifier);
    virtual ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    const std::string& identifier() const { return m_identifier; }
    const std::vector<Method>& methods() const { return m_methods; }
    const Method* findMethod(std::string_view name) const;

    // Runs once, on the main thread, after the bridge has attached the service.
    virtual void load() { }
    // The keys this service reads from its section of the plugin
    // configuration, so that a value of the wrong type is reported.
    virtual std::vector<ConfigKey> configKeys() const { return {}; }

    // The bridge's facilities. Safe from any thread; they do nothing when
    // the service is not attached to a bridge (or the bridge is gone).
    void notifyListeners(std::string_view event, std::optional<Object> data = std::nullopt, Retain retain = Retain::No);
    const Value* config(std::string_view key) const;
    Log& log() const;
    // Writes "⚡️ <identifier> - <message>" to the bridge log.
    void logLine(std::string_view message, LogLevel level = LogLevel::Info) const;
    // When set, dates in this service's calls arrive as dates, not text.
    void setKeepsDates(bool keep) { m_keepsDates = keep; }
    bool keepsDates() const { return m_keepsDates; }
    // The bridge this service is attached to, or nothing.
    std::shared_ptr<ServiceHost> bridge() const { return m_bridge.lock(); }
    // Whether the bridge serves this service's calls on the main thread, as
    // they arrive, instead of on a serial queue of the service's own.
    bool servedOnMainThread() const { return m_servedOnMainThread; }

protected:
    // For a service whose every method only reads memory and answers (or
    // schedules its work on the main queue anyway): its calls are spared the
    // trip to a thread of their own and back. Set in the constructor.
    void serveOnMainThread() { m_servedOnMainThread = true; }
    void addMethod(std::string name, ReturnKind kind, Handler handler);
    // Gives a method registered before its quick road (see QuickHandler).
    void setQuickHandler(std::string_view name, QuickHandler quick);
    // Lets a method registered before take its string option `key` where
    // the message's text holds it, without a copy, when it is large: the
    // handler reads it with ServiceCall::takeString(key), never from the
    // options (a payload of megabytes).
    void setLargeStringOption(std::string_view name, std::string key);
    template<typename S>
    void addMethod(std::string name, ReturnKind kind, void (S::*member)(const CallPtr&))
    {
        auto* self = static_cast<S*>(this);
        addMethod(std::move(name), kind, [self, member](const CallPtr& call) { (self->*member)(call); });
    }

private:
    friend class Bridge;

    std::string m_identifier;
    std::vector<Method> m_methods;
    std::weak_ptr<ServiceHost> m_bridge;
    std::atomic<bool> m_keepsDates { false };
    bool m_servedOnMainThread { false };
};

} // namespace calvento
