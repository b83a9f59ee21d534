// Every message the page can send is either served or, when it names a call,
// rejected under that call's id: a promise never waits forever because the
// native half could not read its message.
//
// Input: the options of a call, as text. The call around them names its id
// first, as the web half writes it, so the answer must come under that id:
// a resolution when the options read as an object (or null), an
// INVALID_CALL rejection otherwise. The input is also sent alone, as a whole
// message, which must not bring the bridge down.

#include "base/Json.h"
#include "bridge/Bridge.h"
#include "bridge/Service.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

using namespace calvento;

namespace {

// Every queue is this one thread's, run to the end after each input.
class InlineQueue final : public platform::TaskQueue, public platform::QueueFactory {
public:
    void post(platform::Task task) override { m_tasks.push_back(std::move(task)); }
    // Time does not pass in a fuzz run: a dated task is kept, never due.
    void postAt(Date, platform::Task task) override { m_later.push_back(std::move(task)); }
    bool isCurrent() const override { return m_running; }
    std::shared_ptr<platform::TaskQueue> makeSerialQueue(std::string) override { return m_self.lock(); }

    void runAll()
    {
        m_running = true;
        while (!m_tasks.empty()) {
            auto task = std::move(m_tasks.front());
            m_tasks.pop_front();
            task();
        }
        m_running = false;
    }

    std::weak_ptr<InlineQueue> m_self;

private:
    std::deque<platform::Task> m_tasks;
    std::vector<platform::Task> m_later;
    bool m_running { false };
};

class Echo final : public Service {
public:
    Echo() : Service("Echo")
    {
        addMethod("echo", ReturnKind::Promise, [](const CallPtr& call) { call->resolve(call->options()); });
    }
};

// The page: the answers that came back, by id.
class Page final : public WebHost {
public:
    void sendToWeb(std::string message, Delivery delivery) override
    {
        answers.push_back(std::move(message));
        delivery.tell(Receipt::Taken);
    }
    std::vector<std::string> answers;
};

struct Fixture {
    std::shared_ptr<InlineQueue> queue { std::make_shared<InlineQueue>() };
    Page page;
    std::shared_ptr<Bridge> bridge;

    Fixture()
    {
        queue->m_self = queue;
        auto log = std::make_shared<Log>();
        log->setSink([](LogLevel, std::string_view) { });
        bridge = Bridge::create(Bridge::Dependencies { queue, queue.get(), log, PluginConfig() });
        bridge->setHost(&page);
        bridge->registerService("Echo", [](Bridge&) { return std::make_shared<Echo>(); });
        queue->post([b = bridge] { b->loadServices(); });
        queue->runAll();
    }
};

[[noreturn]] void fault(const char* what, std::string_view options)
{
    std::fprintf(stderr, "%s\noptions: %.*s\n", what, int(std::min<size_t>(options.size(), 2000)), options.data());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fixture* fixture = new Fixture;
    auto& f = *fixture;
    std::string_view options(reinterpret_cast<const char*>(data), size);
    // A snowman in the id keeps the input from naming it by chance.
    const std::string id = "\xE2\x98\x83.1";
    std::string text = R"({"type":"call","id":")" + id + R"(","service":"Echo","method":"echo","options":)";
    text += options;
    text += '}';
    f.page.answers.clear();
    f.queue->post([&] { f.bridge->receive(text); });
    f.queue->runAll();
    // Our call's answers; anything the input made up under another id aside.
    std::vector<Object> ours;
    for (auto& a : f.page.answers) {
        auto parsed = json::parse(a);
        if (!parsed.ok() || !parsed->isObject())
            fault("an answer that is not JSON", options);
        if (parsed->asObject()->getString("id") == std::string_view(id))
            ours.push_back(std::move(*parsed->asObject()));
    }
    if (ours.size() > 1)
        fault("the call was answered more than once", options);
    const Object* error = ours.empty() ? nullptr : ours[0].getObject("error");

    auto parsed = json::parse(text);
    bool decided = false;
    if (parsed.ok() && parsed->isObject()) {
        // The options may close the call early and name another id, service
        // or method after it; such a call is some other call.
        auto& message = *parsed->asObject();
        if (message.getString("id") != std::string_view(id) || message.getString("type") != "call"
            || message.getString("service") != "Echo" || message.getString("method") != "echo")
            decided = true;
        else if (auto* sent = message.find("options"); sent->isObject() || sent->isNull()) {
            if (ours.empty() || error)
                fault("a readable call was not served", options);
            decided = true;
        }
    }
    if (!decided && (!error || error->getString("code") != "INVALID_CALL"))
        fault("an unreadable call was not rejected as INVALID_CALL", options);

    // The input on its own, as a whole message.
    f.queue->post([&] { f.bridge->receive(options); });
    f.queue->runAll();
    return 0;
}
