#pragma once

// One call from the web layer to a service: its method name and options,
// answered by resolve or reject. A call answered once more after its final
// answer keeps the first; the extra answer goes to the bridge log only.
// Answering is safe from any thread.

#include "base/Result.h"
#include "base/TextBuffer.h"
#include "bridge/Delivery.h"
#include "bridge/PageRead.h"
#include "base/Value.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace calvento {

enum class ReturnKind { Promise, Callback };
std::string_view returnKindName(ReturnKind kind); // "promise" / "callback"

// The standard rejection for a method that has no implementation here.
inline constexpr std::string_view kNotImplementedMessage = "Not implemented on this platform.";
inline constexpr std::string_view kNotImplementedCode = "UNIMPLEMENTED";

// Where a call's answers go (the bridge). Receives ready wire text.
class CallSink {
public:
    virtual ~CallSink() = default;
    // `delivery` is told whether the page took the answer.
    virtual void deliverAnswer(std::string wireMessage, Delivery delivery) = 0;
    virtual void logDoubleAnswer(std::string_view callId, std::string_view service, std::string_view method) = 0;
    // Each answer that goes out, for a developer's trace; bytes is its wire
    // size, none for an answer the page's own process gave (PageRead.h).
    virtual void traceAnswer(const class ServiceCall&, std::optional<size_t> /*bytes*/, bool /*final*/, bool /*rejected*/) { }
    // Hands a chunked read to the page's own process (see PageRead.h);
    // `done` is told once, on the main thread. Refused unless a host can.
    virtual void readInPage(const class ServiceCall&, PageRead, PageReadDone done)
    {
        done({ PageReadEnd::Kind::Refused });
    }
};

// The document that calls came from. Native work can outlive it, so when
// the document goes away (reload, navigation, the window closed, the web
// process gone) its calls are cancelled: their answers are dropped, and
// work kept alive for them (a chunked read) sees isCancelled() and stops.
// Safe from any thread.
class CallScope {
public:
    bool isCancelled() const { return m_cancelled.load(); }
    void cancel() { m_cancelled = true; }

private:
    std::atomic<bool> m_cancelled { false };
};

class ServiceCall {
public:
    ServiceCall(std::string callId, std::string serviceId, std::string methodName, Object options, ReturnKind kind,
        std::weak_ptr<CallSink> sink, std::shared_ptr<CallScope> scope = nullptr);

    const std::string& callId() const { return m_callId; }
    const std::string& serviceId() const { return m_serviceId; }
    const std::string& methodName() const { return m_methodName; }
    ReturnKind returnKind() const { return m_kind; }

    const Object& options() const { return m_options; }
    // For operations that take a large option (a payload) by move.
    Object& mutableOptions() { return m_options; }

    // The string option `key` as a buffer of its own, taken out of the
    // call: the message's own text when the method lets the bridge keep it
    // there (Service::setLargeStringOption), the options' string otherwise.
    // Either way the option is gone from the call afterwards. Nothing when
    // it is absent or not a string.
    std::optional<TextBuffer> takeString(std::string_view key);
    // For the bridge: the large string option it kept in the message's text.
    void keepLargeString(std::string key, TextBuffer text);

    // Typed accessors over the options; another JSON type reads as absent.
    std::optional<std::string_view> getString(std::string_view k) const { return m_options.getString(k); }
    std::string getString(std::string_view k, std::string_view d) const { return m_options.getString(k, d); }
    std::optional<int64_t> getInt(std::string_view k) const { return m_options.getInt(k); }
    int64_t getInt(std::string_view k, int64_t d) const { return m_options.getInt(k, d); }
    std::optional<double> getNumber(std::string_view k) const { return m_options.getNumber(k); }
    double getNumber(std::string_view k, double d) const { return m_options.getNumber(k, d); }
    std::optional<bool> getBool(std::string_view k) const { return m_options.getBool(k); }
    bool getBool(std::string_view k, bool d) const { return m_options.getBool(k, d); }
    const Object* getObject(std::string_view k) const { return m_options.getObject(k); }
    const Array* getArray(std::string_view k) const { return m_options.getArray(k); }
    std::optional<Date> getDate(std::string_view k) const { return m_options.getDate(k); }

    // While kept alive, each resolve is an intermediate answer. Clear the
    // mark before the last answer. "callback" calls start kept alive.
    void setKeepAlive(bool keep) { m_keepAlive = keep; }
    bool isKeptAlive() const { return m_keepAlive; }

    void resolve();
    void resolve(Object data);
    // An answer whose sender waits for the page to take it (flow control of
    // large or repeated answers): `delivery` is told Taken once the page has
    // run it, Dropped if it never will.
    void resolve(Object data, Delivery delivery);
    // An answer the service has already written as JSON text of an object,
    // with the json serializer (a long list written on a few threads).
    void resolveWithJson(std::string objectJson);
    // A rejection always ends the call. `cause` is the failure behind it,
    // sent as {"domain", "code", "message"}.
    void reject(std::string message, std::optional<std::string> code = std::nullopt,
        std::optional<Error> cause = std::nullopt, std::optional<Value> data = std::nullopt);
    void rejectNotImplemented();

    // A read whose chunks the page's own process produces (PageRead.h).
    // `done` is told once, on the main thread: Refused when there is no
    // such road (no page, an old web process); the final answer stays this
    // call's to send.
    void readInPage(PageRead read, PageReadDone done);
    // The page's own process gave the final answer of a whole read
    // (PageReadEnd::Kind::Ended): the call ends without another.
    void answeredInPage();

    // True once the final answer has gone out.
    bool isFinished() const { return m_finished.load(); }
    // Since the call arrived.
    std::chrono::steady_clock::duration age() const { return std::chrono::steady_clock::now() - m_arrived; }

    // True once the call's document went away; its answers are dropped
    // from then on, and work kept alive for it should stop.
    bool isCancelled() const { return m_scope && m_scope->isCancelled(); }
    // The document the call came from.
    const std::shared_ptr<CallScope>& scope() const { return m_scope; }

private:
    void send(std::string message, bool final, Delivery delivery = {}, bool rejected = false);

    std::string m_callId;
    std::string m_serviceId;
    std::string m_methodName;
    Object m_options;
    std::string m_largeKey;
    std::optional<TextBuffer> m_large;
    ReturnKind m_kind;
    std::weak_ptr<CallSink> m_sink;
    std::atomic<bool> m_keepAlive;
    std::atomic<bool> m_finished { false };
    std::shared_ptr<CallScope> m_scope;
    std::chrono::steady_clock::time_point m_arrived { std::chrono::steady_clock::now() };
};

using CallPtr = std::shared_ptr<ServiceCall>;

} // namespace calvento
