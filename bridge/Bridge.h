#pragma once

// The native half of the bridge. It owns the services (made from registered
// factories), delivers each service's calls on that service's serial queue
// (or on the main thread as they arrive, for a service that asks for it),
// carries answers and events back to the web half on the main thread, and
// holds retained events until a listener takes them.

#include "base/SequenceChecker.h"
#include "bridge/Log.h"
#include "bridge/PluginConfig.h"
#include "bridge/Service.h"
#include "bridge/ServiceCall.h"
#include "bridge/ServiceHost.h"
#include "platform/TaskQueue.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace calvento {

// The web side of the bridge, as the port provides it. Called on the main
// thread only. `delivery` is told whether the page took the message (it may
// be empty); a host keeps only a bounded amount in the page at a time.
class WebHost {
public:
    virtual ~WebHost() = default;
    virtual void sendToWeb(std::string message, Delivery delivery) = 0;
    // A chunked read for the page's own process to produce (PageRead.h),
    // for the call `callId` of the current document. Main thread; `done`
    // is told once, on the main thread.
    virtual void readInPage(std::string callId, PageRead read, PageReadDone done)
    {
        (void)callId;
        (void)read;
        done({ PageReadEnd::Kind::Refused });
    }
};

class Bridge final : public CallSink, public ServiceHost, public std::enable_shared_from_this<Bridge> {
public:
    using ServiceFactory = std::function<std::shared_ptr<Service>(Bridge&)>;

    struct Dependencies {
        std::shared_ptr<platform::TaskQueue> mainQueue;
        platform::QueueFactory* queues { nullptr };
        std::shared_ptr<Log> log;
        PluginConfig config;
    };

    static std::shared_ptr<Bridge> create(Dependencies deps);
    ~Bridge() override;

    // Factories are kept in registration order; loadServices() creates one
    // service from each, attaches it and calls its load() (main thread).
    void registerService(std::string identifier, ServiceFactory factory);
    void loadServices();
    // Destroys every service after letting its queue finish what it holds.
    void destroyServices();

    std::shared_ptr<Service> service(std::string_view identifier) const;
    // [{"name": "App", "methods": [{"name": "getInfo", "kind": "promise"}, ...]}, ...]
    Value serviceTable() const;

    // The host; messages produced while there is none are dropped.
    void setHost(WebHost* host);
    // A message from the web half. Main thread. `padded`: the text can be
    // read json::kParsePadding bytes past its end.
    void receive(std::string_view message, bool padded = false);
    // The same for a message whose text the bridge may keep: a large string
    // option a method takes (Service::setLargeStringOption) goes to its call
    // in this buffer, not copied.
    void receive(TextBuffer message, bool padded = false);
    // A call whose largest string option the web half sent beside its text,
    // with null in its place among the options: the string goes where the
    // null is, or to the call as it is when the method takes it that way.
    struct BesideString {
        std::string key;
        TextBuffer text;
    };
    void receive(TextBuffer message, bool padded, BesideString beside);
    // The page went away (reload, navigation, the window closed, the web
    // process gone): its calls are cancelled and its listeners are gone;
    // held events stay held. Messages still arriving from it are dropped.
    void documentGone();

    // Events to listeners. Safe from any thread; delivered on the main thread.
    void notifyListeners(std::string_view service, std::string_view event, std::optional<Object> data,
        Retain retain) override;

    Log& log() const override { return *m_log; }
    const PluginConfig& config() const override { return m_config; }
    // The configuration's mistakes against the loaded services, one line each.
    std::vector<std::string> configurationWarnings() const;
    const std::shared_ptr<platform::TaskQueue>& mainQueue() const override { return m_mainQueue; }

    // CallSink
    void deliverAnswer(std::string wireMessage, Delivery delivery) override;
    void logDoubleAnswer(std::string_view callId, std::string_view service, std::string_view method) override;
    void traceAnswer(const ServiceCall& call, std::optional<size_t> bytes, bool final, bool rejected) override;
    void readInPage(const ServiceCall& call, PageRead read, PageReadDone done) override;

private:
    explicit Bridge(Dependencies deps);

    struct HeldCall {
        const Service::Method* method;
        CallPtr call;
    };
    struct Loaded {
        std::shared_ptr<Service> service;
        std::shared_ptr<platform::TaskQueue> queue;
        // Main thread only: whether a call went to the queue in this
        // main-loop turn, and the turn's later calls, which follow it as one task.
        bool postedThisTurn { false };
        std::vector<HeldCall> held;
        // Calls handed to the queue whose handler has not returned yet.
        std::shared_ptr<std::atomic<int>> unfinished { std::make_shared<std::atomic<int>>(0) };
    };
    struct EventKey {
        std::string service, event;
        friend auto operator<=>(const EventKey&, const EventKey&) = default;
    };

    void handleCall(const Object& message, Value options, size_t bytes, std::optional<TextBuffer> large = std::nullopt);
    void receiveText(std::string_view text, bool padded, TextBuffer* owner, BesideString* beside = nullptr);
    // Puts the string sent beside a call back among its options, or keeps
    // it for the call when its method takes it as it is.
    void placeBeside(std::string_view serviceId, std::string_view methodName, Value& options, BesideString& beside,
        std::optional<TextBuffer>& large) const;
    // The method's large string option, when a call's options text is long
    // enough to hold one.
    const std::string* largeStringOption(std::string_view serviceId, std::string_view methodName,
        size_t optionsSize) const;
    void dispatchCall(std::string id, std::string_view serviceId, std::string_view methodName, Value options,
        size_t bytes, std::optional<TextBuffer> large = std::nullopt);
    void postCall(Loaded& loaded, const Service::Method* method, CallPtr call);
    void endTurn();
    void handleListen(const Object& message, bool add);
    bool fromGoneDocument(std::string_view id);
    void rejectMalformed(const Object* message, std::string_view why);
    void sendOnMain(std::string message, Delivery delivery = {});
    void emitOnMain(EventKey key, std::optional<Object> data, Retain retain);
    const Loaded* findLoaded(std::string_view identifier) const;
    Loaded* findLoaded(std::string_view identifier);

    std::shared_ptr<platform::TaskQueue> m_mainQueue;
    platform::QueueFactory* m_queues;
    std::shared_ptr<Log> m_log;
    PluginConfig m_config;

    std::vector<std::pair<std::string, ServiceFactory>> m_factories;
    std::vector<Loaded> m_loaded; // written on the main thread while loading
    bool m_turnEndPosted { false }; // main thread only

    // Main thread only.
    WebHost* m_host { nullptr };
    std::map<EventKey, size_t> m_listenerCounts;
    std::map<EventKey, std::vector<std::optional<Object>>> m_held;
    CALVENTO_SEQUENCE_CHECKER(m_mainSequence);
    // The current document's calls, and the document keys ("<key>.<n>")
    // its messages carried and those of documents that went away.
    std::shared_ptr<CallScope> m_scope { std::make_shared<CallScope>() };
    std::vector<std::string> m_documentKeys;
    std::vector<std::string> m_goneKeys;
};

} // namespace calvento
