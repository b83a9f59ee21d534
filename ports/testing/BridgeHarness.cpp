/*
 * Plays the web side of a bridge in tests. Calls and listener messages are built as JSON text and
 * posted to the main queue, so the bridge sees nothing until the queues are pumped. What it sends
 * back comes in through sendToWeb(), which files answers under their call's id, events in arrival
 * order and the rest as stray. Each posted task keeps the bridge it was posted with, so start() or
 * attach() has to come before the first message.
 */
#include "ports/testing/BridgeHarness.h"

#include "base/Json.h"

namespace calvento::testing {

namespace {

// Rebuilds arrays and objects recursively, so a date at any depth is tagged: [date at 1000 ms]
// becomes [{"$date":1000}]. Other values are returned as they are.
Value tagDates(const Value& v)
{
    if (auto d = v.asDate())
        return Object { { std::string(json::kDateTag), d->millisSince1970() } };
    if (auto* a = v.asArray()) {
        Array out;
        for (auto& item : *a)
            out.push_back(tagDates(item));
        return out;
    }
    if (auto* o = v.asObject()) {
        Object out;
        for (auto& [k, item] : *o)
            out.appendUnchecked(k, tagDates(item));
        return out;
    }
    return v;
}

} // namespace

std::string encodeAsWeb(const Value& value) { return json::serialize(tagDates(value)); }

// Members are initialised in the header's order, which must keep the pump ahead of the queues
// built from it.
BridgeHarness::BridgeHarness()
    : pump(std::make_shared<Pump>())
    , mainQueue(pump->makeQueue("main"))
    , queues(pump)
    , log(std::make_shared<Log>())
{
    pump->setClock(clock);
    log->setClock(clock);
    // The sink holds a bare pointer to the harness, so nothing may log through it once the harness
    // is gone.
    log->setSink([this](LogLevel, std::string_view line) {
        std::lock_guard lock(m_logMutex);
        logLines.emplace_back(line);
    });
}

BridgeHarness::~BridgeHarness()
{
    // The first run finishes work already posted, the second whatever destroying the services
    // posted. The host is cleared last, so late messages are still recorded, and a bridge that
    // outlives the harness keeps no dangling host.
    if (m_bridge) {
        runUntilIdle();
        m_bridge->destroyServices();
        runUntilIdle();
        m_bridge->setHost(nullptr);
    }
}

app::AppService::Dependencies BridgeHarness::appDependencies(NonNull<platform::Bundle> bundle)
{
    return { mainQueue, bus, application, std::move(bundle), openUrls };
}

filesystem::FilesystemDependencies BridgeHarness::filesystemDependencies(NonNull<platform::Container> container)
{
    // One session serves every later request, with the temporary directory of the first container
    // asked for. A session the test set itself is kept.
    if (!urlSession)
        urlSession = std::make_shared<platform::UrlSession>(
            platform::UrlSession::Options { container->pathOf(platform::ContainerDirectory::Temporary) });
    return { mainQueue, queues, container, clock, urlSession, cookies };
}

void BridgeHarness::addService(std::string identifier, Bridge::ServiceFactory factory)
{
    m_factories.emplace_back(std::move(identifier), std::move(factory));
}

void BridgeHarness::start()
{
    m_bridge = Bridge::create(Bridge::Dependencies { mainQueue, &queues, log, m_config });
    m_bridge->setHost(this);
    // Only factories added by now are registered; a later addService() has no effect on this
    // bridge.
    for (auto& [id, factory] : m_factories)
        m_bridge->registerService(id, factory);
    // Services load on the main thread.
    mainQueue->post([b = m_bridge] { b->loadServices(); });
    runUntilIdle();
}

void BridgeHarness::attach(std::shared_ptr<Bridge> bridge)
{
    // From here the destructor destroys this bridge's services too, though it was built elsewhere.
    m_bridge = std::move(bridge);
    m_bridge->setHost(this);
}

std::shared_ptr<CallRecord> BridgeHarness::call(std::string service, std::string method, Value options)
{
    // Ids run "c1", "c2" and so on. A raw message that used such an id earlier loses its place in
    // the map to the new record.
    auto id = "c" + std::to_string(m_nextId++);
    std::string text = "{\"type\":\"call\",\"id\":" + json::serialize(Value(id)) + ",\"service\":" + json::serialize(Value(service))
        + ",\"method\":" + json::serialize(Value(method)) + ",\"options\":" + encodeAsWeb(options) + "}";
    auto rec = std::make_shared<CallRecord>();
    rec->id = id;
    // Filed before the text is posted, since an answer whose id is not in the map counts as stray.
    m_calls[id] = rec;
    postHeld(TextBuffer(std::move(text)));
    return rec;
}

void BridgeHarness::postHeld(TextBuffer text)
{
    // Shared: a task is copyable, the buffer is not.
    mainQueue->post([b = m_bridge, held = std::make_shared<TextBuffer>(std::move(text))] { b->receive(std::move(*held)); });
}

std::shared_ptr<CallRecord> BridgeHarness::callAndRun(std::string service, std::string method, Value options)
{
    auto rec = call(std::move(service), std::move(method), std::move(options));
    runUntilIdle();
    return rec;
}

void BridgeHarness::recordRaw(std::string_view text, std::optional<std::string>& id)
{
    // An id inside the text wins over the one passed in, which remains only when the text yields
    // none.
    if (auto parsed = json::parse(text); parsed.ok() && parsed->isObject())
        if (auto found = parsed->asObject()->getString("id"))
            id = std::string(*found);
    // An existing record is kept, so messages repeating an id gather their answers in one place.
    if (id && !m_calls.contains(*id)) {
        auto rec = std::make_shared<CallRecord>();
        rec->id = *id;
        m_calls[rec->id] = rec;
    }
}

void BridgeHarness::sendRaw(std::string text, std::optional<std::string> id) { sendRaw(TextBuffer(std::move(text)), id); }

void BridgeHarness::sendRaw(TextBuffer text, std::optional<std::string> id)
{
    // Has to come before the move, as it reads the buffer's text through a view.
    recordRaw(text.view(), id);
    postHeld(std::move(text));
}

void BridgeHarness::sendRaw(std::string text, Bridge::BesideString beside, std::optional<std::string> id)
{
    recordRaw(text, id);
    mainQueue->post([b = m_bridge, held = std::make_shared<std::pair<TextBuffer, Bridge::BesideString>>(
                                         TextBuffer(std::move(text)), std::move(beside))] {
        b->receive(std::move(held->first), false, std::move(held->second));
    });
}

void BridgeHarness::sendRawView(std::string text, std::optional<std::string> id)
{
    recordRaw(text, id);
    // The task owns the string, so the view holds only while receive() runs.
    mainQueue->post([b = m_bridge, text = std::move(text)] { b->receive(std::string_view(text)); });
}

std::shared_ptr<CallRecord> BridgeHarness::record(const std::string& id)
{
    auto it = m_calls.find(id);
    return it == m_calls.end() ? nullptr : it->second;
}

void BridgeHarness::listen(std::string service, std::string event)
{
    std::string text = "{\"type\":\"listen\",\"service\":" + json::serialize(Value(service)) + ",\"event\":"
        + json::serialize(Value(event)) + "}";
    // Carries no id and leaves no call record. Pumping here means the bridge has handled the
    // message on return.
    mainQueue->post([b = m_bridge, text = std::move(text)] { b->receive(text); });
    runUntilIdle();
}

void BridgeHarness::unlisten(std::string service, std::string event)
{
    std::string text = "{\"type\":\"unlisten\",\"service\":" + json::serialize(Value(service)) + ",\"event\":"
        + json::serialize(Value(event)) + "}";
    mainQueue->post([b = m_bridge, text = std::move(text)] { b->receive(text); });
    runUntilIdle();
}

std::vector<EventRecord> BridgeHarness::eventsNamed(std::string_view event) const
{
    std::vector<EventRecord> out;
    for (auto& e : m_events)
        if (e.event == event)
            out.push_back(e);
    return out;
}

void BridgeHarness::resumePage()
{
    // Unpaused and emptied before the first receipt is told, so a message sent in response is
    // taken at once and never added to the list being walked.
    m_paused = false;
    for (auto& d : std::exchange(m_heldDeliveries, {}))
        d.tell(Receipt::Taken);
}

void BridgeHarness::closePage()
{
    m_paused = false;
    for (auto& d : std::exchange(m_heldDeliveries, {}))
        d.tell(Receipt::Dropped);
}

void BridgeHarness::sendToWeb(std::string message, Delivery delivery)
{
    // Pausing holds back only the receipt; the message itself is still parsed and recorded below.
    if (delivery) {
        if (m_paused)
            m_heldDeliveries.push_back(std::move(delivery));
        else
            delivery.tell(Receipt::Taken);
    }
    // The web half runs on the main thread; so does this.
    auto parsed = json::parse(message);
    if (!parsed.ok() || !parsed->isObject()) {
        m_stray.push_back(message);
        return;
    }
    auto& m = *parsed->asObject();
    auto type = m.getString("type").value_or("");
    if (type == "event") {
        EventRecord e { m.getString("service", ""), m.getString("event", ""), std::nullopt };
        // Data stays unset when the event has none, which keeps that apart from data that is null.
        if (auto* d = m.find("data"))
            e.data = *d;
        m_events.push_back(std::move(e));
        return;
    }
    if (type == "answer") {
        auto id = m.getString("id", "");
        auto it = m_calls.find(id);
        if (it == m_calls.end()) {
            m_stray.push_back(message);
            return;
        }
        Answer a;
        // A missing "keep" marks the final answer: after one with keep true finished() is false,
        // after the next without it, true.
        a.keep = m.getBool("keep", false);
        if (auto* r = m.find("result")) {
            a.hasResult = true;
            a.result = *r;
        }
        if (auto* e = m.getObject("error"))
            a.error = *e;
        // Appended even after a final answer, so a test can catch the extra one.
        it->second->answers.push_back(std::move(a));
        return;
    }
    m_stray.push_back(message);
}

} // namespace calvento::testing
