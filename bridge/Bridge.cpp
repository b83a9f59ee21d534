#include "bridge/Bridge.h"

#include "bridge/Wire.h"
#include "base/Json.h"
#include "platform/ThreadQueue.h"

#include <algorithm>
#include <utility>
#include <chrono>
#include <cstdio>

namespace calvento {

namespace {

constexpr std::string_view kUnknownService = "UNAVAILABLE";
constexpr std::string_view kInvalidCall = "INVALID_CALL";
// From this size a method's large string option stays in the message's text
// (a write's payload); a shorter one is as cheap to copy.
constexpr size_t kLargeStringOption = size_t(64) << 10;
// How long quitting waits for the services' threads, all together.
constexpr auto kQuitGrace = std::chrono::seconds(1);

void replaceDatesWithText(Value& v)
{
    if (auto d = v.asDate()) {
        v = Value(d->toIsoString());
    } else if (auto* a = v.asArray()) {
        for (auto& item : *a)
            replaceDatesWithText(item);
    } else if (auto* o = v.asObject()) {
        for (auto& [k, item] : *o)
            replaceDatesWithText(item);
    }
}

// A call as the web half writes it, member by member in this order:
//   {"type":"call","id":"<id>","service":"<name>","method":"<name>","options":<value>}
// (options may be left out). Read without the general parser when the
// message has exactly that form and its three texts need no unescaping:
// reading the envelope into values was most of a no-op call's work on the
// main thread. Anything else takes the general path, and so does a message
// whose options do not read as an object.
struct CallEnvelope {
    std::string_view id, service, method;
    std::optional<std::string_view> options;
};

std::optional<CallEnvelope> readCallEnvelope(std::string_view text)
{
    auto literal = [&text](std::string_view expected) {
        if (!text.starts_with(expected))
            return false;
        text.remove_prefix(expected.size());
        return true;
    };
    // Up to the closing quote: printable ASCII without escapes only.
    auto plain = [&text](std::string_view& out) {
        for (size_t i = 0; i < text.size(); ++i) {
            auto c = static_cast<unsigned char>(text[i]);
            if (c == '"') {
                out = text.substr(0, i);
                text.remove_prefix(i + 1);
                return true;
            }
            if (c == '\\' || c < 0x20 || c >= 0x80)
                return false;
        }
        return false;
    };
    CallEnvelope call;
    if (!literal(R"({"type":"call","id":")") || !plain(call.id) || !literal(R"(,"service":")") || !plain(call.service)
        || !literal(R"(,"method":")") || !plain(call.method))
        return std::nullopt;
    if (text == "}")
        return call;
    if (!literal(R"(,"options":)") || !text.ends_with('}'))
        return std::nullopt;
    call.options = text.substr(0, text.size() - 1);
    return call;
}

} // namespace

std::shared_ptr<Bridge> Bridge::create(Dependencies deps)
{
    return std::shared_ptr<Bridge>(new Bridge(std::move(deps)));
}

Bridge::Bridge(Dependencies deps)
    : m_mainQueue(std::move(deps.mainQueue))
    , m_queues(deps.queues)
    , m_log(deps.log ? std::move(deps.log) : std::make_shared<Log>())
    , m_config(std::move(deps.config))
{
}

Bridge::~Bridge() = default;

void Bridge::registerService(std::string identifier, ServiceFactory factory)
{
    m_factories.emplace_back(std::move(identifier), std::move(factory));
}

void Bridge::loadServices()
{
    CALVENTO_CHECK_SEQUENCE(m_mainSequence);
    for (auto& [identifier, factory] : m_factories) {
        if (findLoaded(identifier))
            continue;
        auto service = factory(*this);
        if (!service) {
            m_log->error("service \"" + identifier + "\" could not be created");
            continue;
        }
        service->m_bridge = weak_from_this();
        std::shared_ptr<platform::TaskQueue> queue;
        if (!service->servedOnMainThread())
            queue = m_queues->makeSerialQueue("svc-" + identifier);
        m_loaded.push_back(Loaded { service, queue, false, {} });
        service->load();
    }
}

std::vector<std::string> Bridge::configurationWarnings() const
{
    std::vector<PluginSchema> schemas;
    for (auto& loaded : m_loaded)
        schemas.push_back({ loaded.service->identifier(), loaded.service->configKeys() });
    return m_config.warnings(schemas);
}

void Bridge::destroyServices()
{
    // Releasing the queues joins their threads after the queued calls ran;
    // the services go last, in reverse order of loading.
    // A call that never returns (a write into a pipe nobody reads, a stuck
    // mount) must not keep the process from quitting: a service whose thread
    // has not finished within the grace period is abandoned, with its queue,
    // and the process exits around it.
    // Calls still held for the end of this turn go to their queues first.
    endTurn();
    auto loaded = std::move(m_loaded);
    m_loaded.clear();
    auto deadline = std::chrono::steady_clock::now() + kQuitGrace;
    for (auto& l : loaded) {
        auto* thread = dynamic_cast<platform::ThreadQueue*>(l.queue.get());
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (thread && !thread->stopWithin(std::max(left, std::chrono::milliseconds(0)))) {
            m_log->warn("bridge: " + l.service->identifier() + " did not finish within a second; quitting without it");
            // Never destroyed: its thread still runs inside them.
            static auto* abandoned = new std::vector<Loaded>;
            abandoned->push_back(std::move(l));
            continue;
        }
        l.queue.reset();
    }
    while (!loaded.empty())
        loaded.pop_back();
}

const Bridge::Loaded* Bridge::findLoaded(std::string_view identifier) const
{
    for (auto& l : m_loaded)
        if (l.service->identifier() == identifier)
            return &l;
    return nullptr;
}

Bridge::Loaded* Bridge::findLoaded(std::string_view identifier)
{
    return const_cast<Loaded*>(std::as_const(*this).findLoaded(identifier));
}

std::shared_ptr<Service> Bridge::service(std::string_view identifier) const
{
    if (auto* l = findLoaded(identifier))
        return l->service;
    return nullptr;
}

Value Bridge::serviceTable() const
{
    Array services;
    for (auto& l : m_loaded) {
        Array methods;
        for (auto& m : l.service->methods())
            methods.push_back(Object { { "name", m.name }, { "kind", std::string(returnKindName(m.kind)) } });
        services.push_back(Object { { "name", l.service->identifier() }, { "methods", std::move(methods) } });
    }
    return services;
}

void Bridge::setHost(WebHost* host)
{
    CALVENTO_CHECK_SEQUENCE(m_mainSequence);
    m_host = host;
}

void Bridge::receive(std::string_view text, bool padded) { receiveText(text, padded, nullptr); }

void Bridge::receive(TextBuffer message, bool padded)
{
    auto text = message.view();
    receiveText(text, padded, &message);
}

void Bridge::receive(TextBuffer message, bool padded, BesideString beside)
{
    auto text = message.view();
    receiveText(text, padded, &message, &beside);
}

void Bridge::placeBeside(std::string_view serviceId, std::string_view methodName, Value& options,
    BesideString& beside, std::optional<TextBuffer>& large) const
{
    auto* object = options.asObject();
    if (!object)
        return;
    // Its place holds null, unless a later member of the name took it.
    if (auto* held = object->find(beside.key); held && !held->isNull())
        return;
    auto* loaded = findLoaded(serviceId);
    auto* method = loaded ? loaded->service->findMethod(methodName) : nullptr;
    if (method && method->largeString == beside.key) {
        object->erase(beside.key);
        large = std::move(beside.text);
        return;
    }
    object->set(beside.key, Value(std::move(beside.text).takeString()));
}

const std::string* Bridge::largeStringOption(std::string_view serviceId, std::string_view methodName,
    size_t optionsSize) const
{
    if (optionsSize < kLargeStringOption)
        return nullptr;
    auto* loaded = findLoaded(serviceId);
    auto* method = loaded ? loaded->service->findMethod(methodName) : nullptr;
    return method && !method->largeString.empty() ? &method->largeString : nullptr;
}

void Bridge::receiveText(std::string_view text, bool padded, TextBuffer* owner, BesideString* beside)
{
    CALVENTO_CHECK_SEQUENCE(m_mainSequence);
    if (auto call = readCallEnvelope(text); call && !call->id.empty()) {
        // What the general path would make of the same text: the options
        // sit one level inside the message, and those that are not an object
        // (or do not read) are left to it, with its rejections.
        Value options;
        std::optional<std::string_view> kept;
        if (call->options) {
            auto* largeKey = beside ? nullptr : largeStringOption(call->service, call->method, call->options->size());
            if (*call->options == "{}") {
                options = Object();
            } else if (auto read = largeKey
                           ? json::parseKeepingString(*call->options, *largeKey, kLargeStringOption, kept,
                               json::Dates::Keep, 1)
                           : padded ? json::parsePadded(*call->options, json::Dates::Keep, 1)
                                    : json::parse(*call->options, json::Dates::Keep, 1);
                       read.ok() && read->isObject()) {
                options = std::move(read.value());
            } else {
                call.reset();
            }
        }
        if (call) {
            if (fromGoneDocument(call->id)) {
                m_log->info("bridge: dropped a message of a document that went away");
                return;
            }
            // The kept string stays in the message's buffer, which goes to
            // the call; a message only seen through a view is copied once.
            std::optional<TextBuffer> large;
            if (beside) {
                placeBeside(call->service, call->method, options, *beside, large);
            } else if (kept && owner) {
                owner->narrow(size_t(kept->data() - text.data()), kept->size());
                large = std::move(*owner);
            } else if (kept) {
                large = TextBuffer(std::string(*kept));
            }
            return dispatchCall(std::string(call->id), call->service, call->method, std::move(options), text.size(),
                std::move(large));
        }
    }
    auto parsed = padded ? json::parsePadded(text, json::Dates::Keep) : json::parse(text, json::Dates::Keep);
    if (!parsed.ok()) {
        // A message that cannot be read whole still names its call, most
        // often before whatever went wrong: answer it, or its promise would
        // wait forever.
        if (auto id = json::memberString(text, "id"); id && !id->empty()) {
            m_log->warn("bridge: rejected call " + *id + ": it cannot be read (" + parsed.error().description + ")");
            return sendOnMain(wire::rejectionMessage(*id, "Malformed bridge message: " + parsed.error().description,
                std::string(kInvalidCall), std::nullopt, std::nullopt));
        }
        m_log->warn("bridge: dropped a message that is not JSON (" + parsed.error().description + ")");
        return;
    }
    auto* message = parsed->asObject();
    if (!message) {
        m_log->warn("bridge: dropped a message that is not a JSON object");
        return;
    }
    if (auto id = message->getString("id"); id && fromGoneDocument(*id)) {
        m_log->info("bridge: dropped a message of a document that went away");
        return;
    }
    auto type = message->getString("type");
    if (!type) {
        rejectMalformed(message, "the message has no \"type\"");
        return;
    }
    if (*type == "call") {
        Value options;
        if (auto* o = message->find("options"))
            options = std::move(*o);
        std::optional<TextBuffer> large;
        if (beside)
            placeBeside(message->getString("service").value_or(""), message->getString("method").value_or(""), options,
                *beside, large);
        handleCall(*message, std::move(options), text.size(), std::move(large));
    } else if (*type == "listen" || *type == "unlisten") {
        handleListen(*message, *type == "listen");
    } else {
        rejectMalformed(message, "unknown message type \"" + std::string(*type) + "\"");
    }
}

void Bridge::rejectMalformed(const Object* message, std::string_view why)
{
    auto id = message ? message->getString("id") : std::nullopt;
    if (!id) {
        m_log->warn("bridge: dropped a malformed message: " + std::string(why));
        return;
    }
    m_log->warn("bridge: rejected call " + std::string(*id) + ": " + std::string(why));
    sendOnMain(wire::rejectionMessage(*id, "Malformed bridge message: " + std::string(why), std::string(kInvalidCall),
        std::nullopt, std::nullopt));
}

void Bridge::handleCall(const Object& message, Value options, size_t bytes, std::optional<TextBuffer> large)
{
    auto id = message.getString("id");
    auto serviceId = message.getString("service");
    auto methodName = message.getString("method");
    if (!id || id->empty())
        return rejectMalformed(&message, "the call has no \"id\"");
    if (!serviceId)
        return rejectMalformed(&message, "the call has no \"service\"");
    if (!methodName)
        return rejectMalformed(&message, "the call has no \"method\"");
    if (!options.isNull() && !options.isObject())
        return rejectMalformed(&message, "the call's \"options\" is not an object");
    dispatchCall(std::string(*id), *serviceId, *methodName, std::move(options), bytes, std::move(large));
}

void Bridge::dispatchCall(std::string id, std::string_view serviceId, std::string_view methodName, Value options,
    size_t bytes, std::optional<TextBuffer> large)
{
    auto* loaded = findLoaded(serviceId);
    if (!loaded) {
        m_log->writeCollapsed(LogLevel::Warn, "bridge: call to unknown service",
            "bridge: call to unknown service \"" + std::string(serviceId) + "\"");
        return sendOnMain(wire::rejectionMessage(id, "\"" + std::string(serviceId) + "\" is not available on this platform.",
            std::string(kUnknownService), std::nullopt, std::nullopt));
    }
    auto* method = loaded->service->findMethod(methodName);
    if (!method) {
        // A page can call these without bound: their lines are collapsed.
        m_log->writeCollapsed(LogLevel::Warn, "bridge: call to unknown method",
            "bridge: call to unknown method \"" + std::string(serviceId) + "." + std::string(methodName) + "\"");
        return sendOnMain(wire::rejectionMessage(id,
            "\"" + std::string(serviceId) + "." + std::string(methodName) + "()\" is not implemented on this platform.",
            std::string(kNotImplementedCode), std::nullopt, std::nullopt));
    }
    if (!loaded->service->keepsDates())
        replaceDatesWithText(options);
    Object optionsObject = options.isObject() ? std::move(*options.asObject()) : Object();
    auto call = std::make_shared<ServiceCall>(std::move(id), std::string(serviceId), std::string(methodName),
        std::move(optionsObject), method->kind, std::static_pointer_cast<CallSink>(shared_from_this()), m_scope);
    if (large)
        call->keepLargeString(method->largeString, std::move(*large));
    if (m_log->tracing())
        m_log->debug("bridge: call " + call->serviceId() + "." + call->methodName() + " #" + call->callId() + ", "
            + std::to_string(bytes) + " B");
    postCall(*loaded, method, std::move(call));
}

void Bridge::postCall(Loaded& loaded, const Service::Method* method, CallPtr call)
{
    // The first call of a main-loop turn goes to the service's queue at
    // once, so that a lone call waits for nothing; the turn's later calls to
    // the same service follow it as one task when the turn ends, so that a
    // burst wakes the service's thread twice, not once a call (waking it
    // was the main thread's largest cost per call). Each service's calls
    // keep their order.
    // The method table is fixed after construction, so `method` stays valid
    // while the service lives.
    if (!loaded.queue) {
        auto service = loaded.service; // kept while it runs
        method->handler(call);
        return;
    }
    // A quick road, taken only while nothing of the service's is waiting or
    // running, answers on the main thread without the trip to the service's
    // thread and back.
    if (method->quick && loaded.unfinished->load(std::memory_order_acquire) == 0) {
        auto service = loaded.service; // kept while it runs
        if (method->quick(call))
            return;
    }
    loaded.unfinished->fetch_add(1, std::memory_order_relaxed);
    if (!loaded.postedThisTurn) {
        loaded.postedThisTurn = true;
        loaded.queue->post([service = loaded.service, method, call = std::move(call), unfinished = loaded.unfinished] {
            method->handler(call);
            unfinished->fetch_sub(1, std::memory_order_release);
        });
    } else {
        loaded.held.push_back(HeldCall { method, std::move(call) });
    }
    if (!m_turnEndPosted) {
        m_turnEndPosted = true;
        m_mainQueue->post([weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->endTurn();
        });
    }
}

void Bridge::endTurn()
{
    CALVENTO_CHECK_SEQUENCE(m_mainSequence);
    m_turnEndPosted = false;
    for (auto& l : m_loaded) {
        l.postedThisTurn = false;
        if (l.held.empty())
            continue;
        l.queue->post([service = l.service, calls = std::move(l.held), unfinished = l.unfinished] {
            for (auto& c : calls) {
                c.method->handler(c.call);
                unfinished->fetch_sub(1, std::memory_order_release);
            }
        });
        l.held = {};
    }
}

void Bridge::handleListen(const Object& message, bool add)
{
    auto serviceId = message.getString("service");
    auto event = message.getString("event");
    if (!serviceId || !event)
        return rejectMalformed(&message, "a listener message needs \"service\" and \"event\"");
    EventKey key { std::string(*serviceId), std::string(*event) };
    if (auto id = message.getString("id"))
        sendOnMain(wire::answerMessage(*id, false, nullptr));
    if (!add) {
        if (auto it = m_listenerCounts.find(key); it != m_listenerCounts.end() && --it->second == 0)
            m_listenerCounts.erase(it);
        return;
    }
    bool first = m_listenerCounts[key]++ == 0;
    if (!first)
        return;
    // The first listener takes every event held for it, in order, once.
    if (auto held = m_held.find(key); held != m_held.end()) {
        auto events = std::move(held->second);
        m_held.erase(held);
        for (auto& data : events)
            sendOnMain(wire::eventMessage(key.service, key.event, data ? &*data : nullptr));
    }
}

bool Bridge::fromGoneDocument(std::string_view id)
{
    // The web half's ids are "<document key>.<n>"; ids without a key (tests,
    // other hosts) belong to no document in particular.
    auto dot = id.find('.');
    if (dot == std::string_view::npos || dot == 0)
        return false;
    auto key = id.substr(0, dot);
    if (std::find(m_goneKeys.begin(), m_goneKeys.end(), key) != m_goneKeys.end())
        return true;
    // A document has one key; a page that makes up more is not followed
    // beyond a few.
    constexpr size_t kKeysPerDocument = 8;
    if (std::find(m_documentKeys.begin(), m_documentKeys.end(), key) == m_documentKeys.end()
        && m_documentKeys.size() < kKeysPerDocument)
        m_documentKeys.emplace_back(key);
    return false;
}

void Bridge::documentGone()
{
    CALVENTO_CHECK_SEQUENCE(m_mainSequence);
    m_scope->cancel();
    m_scope = std::make_shared<CallScope>();
    m_listenerCounts.clear();
    // A few documents back is plenty: a message of a gone document arrives
    // right after it went, or never.
    constexpr size_t kRemembered = 32;
    for (auto& k : m_documentKeys)
        m_goneKeys.push_back(std::move(k));
    m_documentKeys.clear();
    if (m_goneKeys.size() > kRemembered)
        m_goneKeys.erase(m_goneKeys.begin(), m_goneKeys.end() - kRemembered);
}

void Bridge::notifyListeners(std::string_view service, std::string_view event, std::optional<Object> data, Retain retain)
{
    EventKey key { std::string(service), std::string(event) };
    if (m_mainQueue->isCurrent()) {
        emitOnMain(std::move(key), std::move(data), retain);
        return;
    }
    m_mainQueue->post([weak = weak_from_this(), key = std::move(key), data = std::move(data), retain]() mutable {
        if (auto self = weak.lock())
            self->emitOnMain(std::move(key), std::move(data), retain);
    });
}

void Bridge::emitOnMain(EventKey key, std::optional<Object> data, Retain retain)
{
    CALVENTO_CHECK_SEQUENCE(m_mainSequence);
    if (m_listenerCounts.contains(key)) {
        sendOnMain(wire::eventMessage(key.service, key.event, data ? &*data : nullptr));
        return;
    }
    if (retain == Retain::UntilConsumed)
        m_held[key].push_back(std::move(data));
    // Without a listener or the flag the event is dropped, as the web layer
    // would not have seen it anyway.
}

void Bridge::sendOnMain(std::string message, Delivery delivery)
{
    CALVENTO_CHECK_SEQUENCE(m_mainSequence);
    // Without a host the delivery goes out of scope here: Dropped.
    if (m_host)
        m_host->sendToWeb(std::move(message), std::move(delivery));
}

void Bridge::deliverAnswer(std::string wireMessage, Delivery delivery)
{
    if (m_mainQueue->isCurrent()) {
        sendOnMain(std::move(wireMessage), std::move(delivery));
        return;
    }
    m_mainQueue->post([weak = weak_from_this(), message = std::move(wireMessage), delivery = std::move(delivery)]() mutable {
        if (auto self = weak.lock())
            self->sendOnMain(std::move(message), std::move(delivery));
    });
}

void Bridge::readInPage(const ServiceCall& call, PageRead read, PageReadDone done)
{
    // The call's document must still be the host's: the read is tied to it.
    // Shared, so that the task stays copyable; only the main thread moves it on.
    auto held = std::make_shared<PageRead>(std::move(read));
    auto hand = [weak = weak_from_this(), id = call.callId(), scope = std::weak_ptr<CallScope>(call.scope()), held,
                    done = std::move(done)]() mutable {
        auto self = weak.lock();
        auto current = scope.lock();
        if (!self || !self->m_host || !current || current != self->m_scope || current->isCancelled())
            return done({ PageReadEnd::Kind::Refused });
        self->m_host->readInPage(std::move(id), std::move(*held), std::move(done));
    };
    if (m_mainQueue->isCurrent())
        return hand();
    m_mainQueue->post(std::move(hand));
}

void Bridge::traceAnswer(const ServiceCall& call, std::optional<size_t> bytes, bool final, bool rejected)
{
    if (!m_log->tracing())
        return;
    char took[32];
    std::snprintf(took, sizeof took, "%.2f ms", std::chrono::duration<double, std::milli>(call.age()).count());
    m_log->debug("bridge: " + std::string(rejected ? "rejected " : "answered ") + call.serviceId() + "." + call.methodName()
        + " #" + call.callId() + " after " + took + ", "
        + (bytes ? std::to_string(*bytes) + " B" : std::string("in the page's process")) + (final ? "" : ", more to come"));
}

void Bridge::logDoubleAnswer(std::string_view callId, std::string_view service, std::string_view method)
{
    m_log->warn("bridge: call " + std::string(callId) + " to " + std::string(service) + "." + std::string(method)
        + " was answered after its final answer; the extra answer was dropped");
}

} // namespace calvento
