#pragma once

// Drives services through the bridge exactly as the web layer does: calls
// and listener messages go in as wire text, every answer and event comes
// back as wire text and is parsed into records a test can read. Everything
// runs on pumped queues and a virtual clock.

#include "bridge/Bridge.h"
#include "bridge/OpenUrlRecord.h"
#include "platform/net/MemoryCookieStore.h"
#include "platform/Application.h"
#include "platform/EventBus.h"
#include "ports/testing/ManualQueue.h"
#include "ports/testing/VirtualClock.h"
#include "services/app/AppService.h"
#include "services/filesystem/FilesystemDependencies.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace calvento::testing {

struct Answer {
    bool keep { false };
    bool hasResult { false };
    Value result;              // when hasResult
    std::optional<Object> error; // a rejection: message, code, data, cause

    bool isRejection() const { return error.has_value(); }
    std::string message() const { return error ? error->getString("message", "") : ""; }
    std::optional<std::string> code() const
    {
        if (error)
            if (auto c = error->getString("code"))
                return std::string(*c);
        return std::nullopt;
    }
    const Object* resultObject() const { return hasResult ? result.asObject() : nullptr; }
};

struct CallRecord {
    std::string id;
    std::vector<Answer> answers;
    // The web half drops a call's callback after its final answer; answers
    // seen after that would be a fault and are kept here to be asserted on.
    bool finished() const { return !answers.empty() && !answers.back().keep; }
    const Answer& last() const { return answers.back(); }
};

struct EventRecord {
    std::string service;
    std::string event;
    std::optional<Value> data;
};

class BridgeHarness final : public WebHost {
public:
    BridgeHarness();
    ~BridgeHarness() override;

    // The shared pieces a test hands to the services it builds.
    std::shared_ptr<Pump> pump;
    std::shared_ptr<ManualQueue> mainQueue;
    ManualQueueFactory queues;
    std::shared_ptr<VirtualClock> clock { std::make_shared<VirtualClock>() };
    std::shared_ptr<platform::MemoryCookieStore> cookies { std::make_shared<platform::MemoryCookieStore>(clock) };
    // Real HTTP on a thread of its own (started by the first download); a
    // test may set its own before asking for the Filesystem dependencies.
    std::shared_ptr<platform::UrlSession> urlSession;
    platform::EventBus bus;
    platform::Application application { bus };
    OpenUrlRecord openUrls { bus };

    // A service's dependencies: the pieces above, with the bundle or the
    // container the test made.
    app::AppService::Dependencies appDependencies(NonNull<platform::Bundle> bundle);
    filesystem::FilesystemDependencies filesystemDependencies(NonNull<platform::Container> container);
    std::shared_ptr<Log> log;
    std::vector<std::string> logLines; // every bridge log line, in order

    void setConfig(PluginConfig config) { m_config = std::move(config); }
    void addService(std::string identifier, Bridge::ServiceFactory factory);
    // Creates the bridge and loads the services. Call once, after addService.
    void start();
    // Or plays the page of a bridge built elsewhere (the shell's), which
    // has its services already.
    void attach(std::shared_ptr<Bridge> bridge);
    Bridge& bridge() { return *m_bridge; }

    // A call as the web half sends it (dates become the tagged form). The
    // answers arrive as the queues are pumped.
    std::shared_ptr<CallRecord> call(std::string service, std::string method, Value options = Object());
    // Calls, pumps until idle, and returns the record.
    std::shared_ptr<CallRecord> callAndRun(std::string service, std::string method, Value options = Object());
    // Raw wire text, for malformed-message tests. Calls with an "id" are
    // recorded under it; text that is not JSON under `id` when one is given.
    // The text is handed over in a buffer of its own, as the port hands
    // WebKit's copy of a message; sendRawView lets the bridge see it only
    // through a view.
    void sendRaw(std::string text, std::optional<std::string> id = std::nullopt);
    void sendRaw(TextBuffer text, std::optional<std::string> id = std::nullopt);
    void sendRawView(std::string text, std::optional<std::string> id = std::nullopt);
    // A call with a string beside its text, as the web half sends its largest option.
    void sendRaw(std::string text, Bridge::BesideString beside, std::optional<std::string> id = std::nullopt);
    std::shared_ptr<CallRecord> record(const std::string& id);

    void listen(std::string service, std::string event);
    void unlisten(std::string service, std::string event);

    // Events in arrival order; eventsNamed filters by name.
    const std::vector<EventRecord>& events() const { return m_events; }
    std::vector<EventRecord> eventsNamed(std::string_view event) const;
    void clearEvents() { m_events.clear(); }
    // Forgets every call record and stray message (a long fuzzing run).
    void clearRecords()
    {
        m_calls.clear();
        m_stray.clear();
    }
    // Messages that matched no call (answers to unknown ids).
    const std::vector<std::string>& strayMessages() const { return m_stray; }

    size_t runUntilIdle() { return pump->runUntilIdle(); }
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        return pump->runUntil(done, timeout);
    }

    // The page takes every message at once unless it is paused: then the
    // deliveries wait until resumePage() (taken) or closePage() (dropped).
    void pausePage() { m_paused = true; }
    void resumePage();
    void closePage();
    size_t deliveriesWaiting() const { return m_heldDeliveries.size(); }

    // Chunked reads handed to the page's own process: none are taken unless
    // a test sets this (it plays the web process module).
    std::function<void(std::string callId, PageRead read, PageReadDone done)> pageReads;

    // WebHost
    void sendToWeb(std::string message, Delivery delivery) override;
    void readInPage(std::string callId, PageRead read, PageReadDone done) override
    {
        if (!pageReads)
            return done({ PageReadEnd::Kind::Refused });
        pageReads(std::move(callId), std::move(read), std::move(done));
    }

private:
    std::shared_ptr<Bridge> m_bridge;
    PluginConfig m_config;
    std::vector<std::pair<std::string, Bridge::ServiceFactory>> m_factories;
    std::map<std::string, std::shared_ptr<CallRecord>> m_calls;
    std::vector<EventRecord> m_events;
    std::vector<std::string> m_stray;
    std::mutex m_logMutex;
    uint64_t m_nextId { 1 };
    bool m_paused { false };
    std::vector<Delivery> m_heldDeliveries;

    void recordRaw(std::string_view text, std::optional<std::string>& id);
    void postHeld(TextBuffer text);
};

// Encodes a value as the web half does: dates as {"$date": milliseconds}.
std::string encodeAsWeb(const Value& value);

} // namespace calvento::testing
