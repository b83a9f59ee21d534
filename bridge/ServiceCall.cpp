/*
 * Carries a call's answers from the service to the sink as wire text. The resolve and reject
 * variants build a message and pass it to send, which drops answers for a cancelled document and
 * lets only one final answer through. answeredInPage ends the call without a message, claiming the
 * same m_finished flag.
 */
#include "bridge/ServiceCall.h"

#include "bridge/Wire.h"
#include "base/Json.h"

namespace calvento {

std::string_view returnKindName(ReturnKind kind) { return kind == ReturnKind::Callback ? "callback" : "promise"; }

namespace {

Value causeValue(const Error& cause)
{
    return Object { { "domain", cause.domain }, { "code", cause.code }, { "message", cause.description } };
}

} // namespace

ServiceCall::ServiceCall(std::string callId, std::string serviceId, std::string methodName, Object options,
    ReturnKind kind, std::weak_ptr<CallSink> sink, std::shared_ptr<CallScope> scope)
    : m_callId(std::move(callId))
    , m_serviceId(std::move(serviceId))
    , m_methodName(std::move(methodName))
    , m_options(std::move(options))
    , m_kind(kind)
    , m_sink(std::move(sink))
    , m_keepAlive(kind == ReturnKind::Callback)
    , m_scope(std::move(scope))
{
}

std::optional<TextBuffer> ServiceCall::takeString(std::string_view key)
{
    // The kept string is looked up first. The reset is needed because a moved-from optional still
    // holds a value, and a second take would return an emptied buffer.
    if (m_large && key == m_largeKey) {
        auto text = std::move(*m_large);
        m_large.reset();
        return text;
    }
    auto* value = m_options.find(key);
    if (!value || !value->isString())
        return std::nullopt;
    TextBuffer text(std::move(*value->asString()));
    m_options.erase(key);
    return text;
}

void ServiceCall::keepLargeString(std::string key, TextBuffer text)
{
    m_largeKey = std::move(key);
    m_large = std::move(text);
}

void ServiceCall::resolve()
{
    // Read once, so that the message and the final flag agree even if another thread calls
    // setKeepAlive in between.
    bool keep = m_keepAlive;
    send(wire::answerMessage(m_callId, keep, nullptr), !keep);
}

void ServiceCall::resolve(Object data) { resolve(std::move(data), Delivery()); }

void ServiceCall::resolve(Object data, Delivery delivery)
{
    bool keep = m_keepAlive;
    Value result(std::move(data));
    send(wire::answerMessage(m_callId, keep, &result), !keep, std::move(delivery));
}

void ServiceCall::resolveWithJson(std::string objectJson)
{
    bool keep = m_keepAlive;
    send(wire::answerMessageWithJson(m_callId, keep, objectJson), !keep);
}

void ServiceCall::reject(std::string message, std::optional<std::string> code, std::optional<Error> cause,
    std::optional<Value> data)
{
    // Cleared even for a callback call, since no further answer may follow a rejection.
    m_keepAlive = false;
    send(wire::rejectionMessage(m_callId, message, code, cause ? std::optional(causeValue(*cause)) : std::nullopt, data),
        true, {}, true);
}

void ServiceCall::readInPage(PageRead read, PageReadDone done)
{
    auto sink = m_sink.lock();
    // A call that is cancelled, finished or without a sink gets Refused at once, before this
    // returns; `read` is then destroyed and its descriptor closed.
    if (!sink || isCancelled() || m_finished.load())
        return done({ PageReadEnd::Kind::Refused });
    sink->readInPage(*this, std::move(read), std::move(done));
}

void ServiceCall::answeredInPage()
{
    m_keepAlive = false;
    auto sink = m_sink.lock();
    // The exchange marks the call finished and tells whether it already was, in which case only
    // the double answer is logged.
    if (m_finished.exchange(true)) {
        if (sink)
            sink->logDoubleAnswer(m_callId, m_serviceId, m_methodName);
        return;
    }
    if (sink)
        sink->traceAnswer(*this, std::nullopt, true, false);
}

void ServiceCall::rejectNotImplemented() { reject(std::string(kNotImplementedMessage), std::string(kNotImplementedCode)); }

void ServiceCall::send(std::string message, bool final, Delivery delivery, bool rejected)
{
    // Nobody is left to read it.
    if (isCancelled()) {
        // A dropped final answer still finishes the call, and the receipt below releases a sender
        // waiting for the page.
        if (final)
            m_finished = true;
        delivery.tell(Receipt::Dropped);
        return;
    }
    auto sink = m_sink.lock();
    // Turns away intermediate answers too, once the final one has been claimed.
    if (m_finished.load()) {
        if (sink)
            sink->logDoubleAnswer(m_callId, m_serviceId, m_methodName);
        return;
    }
    // The load above is not enough: two threads may both pass it, but only one exchange returns
    // false.
    if (final && m_finished.exchange(true)) {
        // Another thread's final answer won the race.
        if (sink)
            sink->logDoubleAnswer(m_callId, m_serviceId, m_methodName);
        return;
    }
    // The trace comes first because deliverAnswer takes the message by move, after which its size
    // is lost.
    if (sink) {
        sink->traceAnswer(*this, message.size(), final, rejected);
        sink->deliverAnswer(std::move(message), std::move(delivery));
    }
}

} // namespace calvento
