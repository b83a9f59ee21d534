#include "bridge/Service.h"
#include "base/Json.h"
#include "ports/testing/BridgeHarness.h"

#include "platform/ThreadQueue.h"
#include "ports/testing/ManualQueue.h"

#include <cstdlib>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <regex>

using namespace calvento;
using calvento::testing::BridgeHarness;

namespace {

// A service that shows every way of answering.
class ProbeService final : public Service {
public:
    explicit ProbeService(std::string identifier = "Probe", bool onMain = false) : Service(std::move(identifier))
    {
        if (onMain)
            serveOnMainThread();
        addMethod("echo", ReturnKind::Promise, &ProbeService::echo);
        addMethod("empty", ReturnKind::Promise, [](const CallPtr& c) { c->resolve(); });
        addMethod("twice", ReturnKind::Promise, [](const CallPtr& c) {
            c->resolve(Object { { "n", 1 } });
            c->resolve(Object { { "n", 2 } });
            c->reject("late");
        });
        addMethod("chunks", ReturnKind::Callback, [](const CallPtr& c) {
            for (int i = 0; i < 3; ++i) {
                c->setKeepAlive(true);
                c->resolve(Object { { "i", i } });
            }
            c->setKeepAlive(false);
            c->resolve(Object { { "done", true } });
            c->resolve(Object { { "after", true } });
        });
        addMethod("fail", ReturnKind::Promise, [](const CallPtr& c) {
            c->reject("It broke", std::string("PROBE-1"), Error { "posix", 2, "No such file" });
        });
        addMethod("unimplemented", ReturnKind::Promise, [](const CallPtr& c) { c->rejectNotImplemented(); });
        addMethod("emit", ReturnKind::Promise, [this](const CallPtr& c) {
            auto retain = c->getBool("retain", false) ? Retain::UntilConsumed : Retain::No;
            std::optional<Object> data;
            if (auto* d = c->getObject("data"))
                data = *d;
            notifyListeners(c->getString("event", "ping"), data, retain);
            c->resolve();
        });
        addMethod("dateKind", ReturnKind::Promise, [](const CallPtr& c) {
            auto* at = c->options().find("at");
            c->resolve(Object { { "isDate", at && at->isDate() }, { "isString", at && at->isString() } });
        });
        addMethod("delivered", ReturnKind::Promise, [this](const CallPtr& c) {
            c->resolve(Object(), Delivery([receipts = receipts](Receipt r) { receipts->push_back(r); }));
        });
        // Answers once now and keeps the call for `more()`, as a long read does.
        addMethod("hold", ReturnKind::Callback, [this](const CallPtr& c) {
            c->setKeepAlive(true);
            c->resolve(Object { { "n", 0 } });
            held.push_back(c);
        });
        addMethod("thread", ReturnKind::Promise, [this](const CallPtr& c) {
            c->resolve(Object { { "onMain", bridge()->mainQueue()->isCurrent() } });
        });
        // Takes its "data" as a write does, and says what it got.
        addMethod("take", ReturnKind::Promise, [this](const CallPtr& c) {
            auto taken = c->takeString("data");
            Object rest = c->options();
            rest.erase("data");
            takenAt.push_back(taken ? taken->data() : nullptr);
            c->resolve(Object { { "data", taken ? Value(std::string(taken->view())) : Value(nullptr) },
                { "rest", Value(std::move(rest)) }, { "again", c->takeString("data").has_value() } });
        });
        setLargeStringOption("take", "data");
        addMethod("count", ReturnKind::Promise, [this](const CallPtr& c) {
            counted.push_back(c->getInt("n", -1));
            c->resolve(Object { { "n", c->getInt("n", -1) } });
        });
    }

    // Answers with the options as the service received them, so whatever the bridge converted on
    // the way in shows in the answer.
    void echo(const CallPtr& call) { call->resolve(call->options()); }

    // What the deliveries of "delivered" were told, in order.
    std::shared_ptr<std::vector<Receipt>> receipts { std::make_shared<std::vector<Receipt>>() };
    // Answers every held call once more.
    void more()
    {
        // The calls stay in the list with their mark still set, so each use adds one more answer
        // to each of them. Cancelled calls are not skipped here: the test of a departing document
        // relies on the bridge to drop their answers.
        for (auto& c : held)
            c->resolve(Object { { "n", 1 } });
    }

    std::vector<CallPtr> held;
    // Where the text of each "take" call's data was.
    std::vector<const char*> takenAt;
    std::vector<int64_t> counted; // the "n" of each "count" call, as it ran
};

// Each test starts with a fresh harness whose only service is a probe that does not keep dates. A
// test that needs another setup calls `start()` again.
class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override { start(false); }

    // Replaces the whole harness, so records, listeners and logs begin anew and an id may be used
    // again. References into the former bridge must not be used after this.
    void start(bool keepDates)
    {
        h = std::make_unique<BridgeHarness>();
        h->addService("Probe", [keepDates](Bridge&) {
            auto s = std::make_shared<ProbeService>();
            s->setKeepsDates(keepDates);
            return s;
        });
        h->start();
    }

    std::unique_ptr<BridgeHarness> h;
};

} // namespace

TEST_F(BridgeTest, CallReachesServiceOffTheMainThreadAndAnswersThroughTheWire)
{
    auto rec = h->callAndRun("Probe", "echo", Object { { "a", 1 }, { "b", "two" }, { "c", Array { true, nullptr } } });
    ASSERT_EQ(rec->answers.size(), 1u);
    EXPECT_FALSE(rec->last().keep);
    ASSERT_NE(rec->last().resultObject(), nullptr);
    // Comparing the serialized text checks the nested array, the null inside it and the number's
    // form in one go.
    EXPECT_EQ(json::serialize(rec->last().result), R"({"a":1,"b":"two","c":[true,null]})");

    auto thread = h->callAndRun("Probe", "thread");
    EXPECT_EQ(thread->last().resultObject()->getBool("onMain"), false);

    auto empty = h->callAndRun("Probe", "empty");
    ASSERT_EQ(empty->answers.size(), 1u);
    // Resolving without a value is an answer with no result, which is neither an empty object nor
    // a rejection.
    EXPECT_FALSE(empty->last().hasResult);
    EXPECT_FALSE(empty->last().isRejection());
}

// A burst of calls in one main-loop turn wakes the service's queue twice,
// not once a call: the first goes at once, the rest together at the turn's
// end. Every call still runs once, in order, with its own answer.
TEST_F(BridgeTest, ABurstOfCallsReachesTheServiceQueueAsTwoTasksInOrder)
{
    auto queue = h->pump->queueNamed("svc-Probe");
    ASSERT_TRUE(queue);
    auto& probe = static_cast<ProbeService&>(*h->bridge().service("Probe"));
    // One call needs only the immediate task, two is the smallest burst that leaves something for
    // the turn's end, and with 50 the other 49 must share one task.
    for (size_t burst : { 1, 2, 50 }) {
        SCOPED_TRACE("a burst of " + std::to_string(burst));
        probe.counted.clear();
        std::vector<std::shared_ptr<calvento::testing::CallRecord>> calls;
        for (size_t i = 0; i < burst; ++i)
            calls.push_back(h->call("Probe", "count", Object { { "n", int64_t(i) } }));
        // The harness hands each message to the bridge in a main-queue task of its own.
        ASSERT_TRUE(h->mainQueue->runOne());
        EXPECT_EQ(queue->pending(), 1u) << "the first call waits for nothing";
        // Only the main queue runs here, so the service's tasks pile up and can be counted: for 50
        // calls, one from the first call and one for the rest make 2.
        while (h->mainQueue->runOne()) { }
        EXPECT_EQ(queue->pending(), burst > 1 ? 2u : 1u);
        h->runUntilIdle();
        // The size is asserted first so that the indexing below stays in range.
        ASSERT_EQ(probe.counted.size(), burst);
        for (size_t i = 0; i < burst; ++i) {
            EXPECT_EQ(probe.counted[i], int64_t(i));
            ASSERT_EQ(calls[i]->answers.size(), 1u);
            EXPECT_EQ(calls[i]->last().resultObject()->getInt("n"), int64_t(i));
        }
    }
}

// A service that asks for it is served on the main thread as each call
// arrives: no queue of its own, each answer given before the next call is
// read, in order; the other services keep their queues.
TEST(BridgeMainThreadService, IsAnsweredAsEachCallArrivesInOrder)
{
    BridgeHarness h;
    h.addService("OnMain", [](Bridge&) { return std::make_shared<ProbeService>("OnMain", true); });
    h.addService("Probe", [](Bridge&) { return std::make_shared<ProbeService>(); });
    h.start();
    // The queue names show which service got a queue: the bridge names it "svc-" and the service's
    // name.
    EXPECT_FALSE(h.pump->queueNamed("svc-OnMain"));
    EXPECT_TRUE(h.pump->queueNamed("svc-Probe"));
    auto& probe = static_cast<ProbeService&>(*h.bridge().service("OnMain"));
    std::vector<std::shared_ptr<calvento::testing::CallRecord>> calls;
    for (int64_t i = 0; i < 5; ++i)
        calls.push_back(h.call("OnMain", "count", Object { { "n", i } }));
    for (size_t i = 0; i < calls.size(); ++i) {
        // The harness hands each message to the bridge in a main-queue task of its own.
        ASSERT_TRUE(h.mainQueue->runOne());
        // A single main-queue task has run since the message was sent, so an answer here proves
        // that the call was served inside that task and not posted for later.
        ASSERT_EQ(calls[i]->answers.size(), 1u) << "call " << i;
        EXPECT_EQ(calls[i]->last().resultObject()->getInt("n"), int64_t(i));
        // The last call has no successor to look at, so the check stops at i = 3 of 0 to 4.
        if (i + 1 < calls.size()) {
            EXPECT_TRUE(calls[i + 1]->answers.empty()) << "call " << i + 1 << " answered before it was read";
        }
    }
    EXPECT_EQ(probe.counted, (std::vector<int64_t> { 0, 1, 2, 3, 4 }));
    EXPECT_EQ(h.callAndRun("OnMain", "thread")->last().resultObject()->getBool("onMain"), true);
    EXPECT_EQ(h.callAndRun("Probe", "thread")->last().resultObject()->getBool("onMain"), false);
    // Its events and callbacks take the same path as any service's.
    auto chunks = h.callAndRun("OnMain", "chunks");
    ASSERT_EQ(chunks->answers.size(), 4u);
    EXPECT_EQ(chunks->last().resultObject()->getBool("done"), true);
}

TEST_F(BridgeTest, APromiseCallKeepsItsFirstAnswerAndLogsTheRest)
{
    auto rec = h->callAndRun("Probe", "twice");
    ASSERT_EQ(rec->answers.size(), 1u);
    EXPECT_EQ(rec->last().resultObject()->getInt("n"), 1);
    EXPECT_TRUE(h->strayMessages().empty());
    // Each matching line adds 1, since the comparison is a bool. The late answers must appear in
    // the log and nowhere on the wire.
    size_t dropped = 0;
    for (auto& line : h->logLines)
        dropped += line.find("answered after its final answer") != std::string::npos;
    EXPECT_EQ(dropped, 2u);
}

TEST_F(BridgeTest, EachCallAndAnswerIsOneTraceLineOnlyWhenTracing)
{
    struct Case {
        const char* method;
        bool tracing;
        // One pattern for each expected line, in order; an empty list means that nothing may be
        // traced.
        std::vector<std::string> patterns;
    } cases[] = {
        { "echo", false, {} },
        { "echo", true,
            { R"(^bridge: call Probe\.echo #\S+, \d+ B$)", R"(^bridge: answered Probe\.echo #\S+ after \d+\.\d\d ms, \d+ B$)" } },
        { "fail", true,
            { R"(^bridge: call Probe\.fail #\S+, \d+ B$)", R"(^bridge: rejected Probe\.fail #\S+ after .* ms, \d+ B$)" } },
        { "chunks", true,
            { R"(^bridge: call Probe\.chunks)", R"(, more to come$)", R"(, more to come$)", R"(, more to come$)",
                R"(^bridge: answered Probe\.chunks #\S+ after .* ms, \d+ B$)" } },
    };
    for (auto& c : cases) {
        h->log->setTracing(c.tracing);
        // Clearing after the switch leaves only the lines of this case's call to be counted.
        h->logLines.clear();
        h->callAndRun("Probe", c.method);
        std::vector<std::string> traced;
        // The log may hold other lines as well, so only those about calls and answers are picked
        // out. For "chunks" that makes five: the call, three with more to come and the final one.
        // The answer given after the end must not add a sixth.
        for (auto& line : h->logLines)
            if (std::regex_search(line, std::regex(R"(^bridge: (call \S+ #|answered |rejected ))")))
                traced.push_back(line);
        std::string all;
        for (auto& line : traced)
            all += "\n" + line;
        // Equal counts are asserted before the loop pairs line i with pattern i. The joined lines
        // are there for the failure message.
        ASSERT_EQ(traced.size(), c.patterns.size()) << c.method << (c.tracing ? " tracing" : "") << all;
        for (size_t i = 0; i < traced.size(); ++i)
            EXPECT_TRUE(std::regex_search(traced[i], std::regex(c.patterns[i]))) << c.method << ": " << traced[i];
    }
}

TEST_F(BridgeTest, AKeptAliveCallAnswersInOrderUntilTheMarkIsCleared)
{
    auto rec = h->callAndRun("Probe", "chunks");
    ASSERT_EQ(rec->answers.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(rec->answers[i].keep);
        EXPECT_EQ(rec->answers[i].resultObject()->getInt("i"), i);
    }
    // The final answer must not carry the mark, or the page would go on waiting for more.
    EXPECT_FALSE(rec->answers[3].keep);
    EXPECT_EQ(rec->answers[3].resultObject()->getBool("done"), true);
}

TEST_F(BridgeTest, RejectionsCarryMessageCodeAndCause)
{
    auto rec = h->callAndRun("Probe", "fail");
    ASSERT_TRUE(rec->last().isRejection());
    EXPECT_EQ(rec->last().message(), "It broke");
    EXPECT_EQ(rec->last().code(), "PROBE-1");
    // The underlying error travels as an object of its own under "cause", so its message does not
    // replace the one meant for the page.
    EXPECT_EQ(rec->last().error->getObject("cause")->getString("message"), "No such file");

    auto a = h->callAndRun("Probe", "unimplemented");
    EXPECT_EQ(a->last().message(), std::string(kNotImplementedMessage));
    EXPECT_EQ(a->last().code(), std::string(kNotImplementedCode));
}

TEST_F(BridgeTest, RetainedEventsWaitForTheFirstListenerAndArriveOnce)
{
    // Two retained events of the same name show that both are kept, in order, and that the later
    // one does not replace the earlier.
    h->callAndRun("Probe", "emit", Object { { "event", "held" }, { "retain", true }, { "data", Object { { "n", 1 } } } });
    h->callAndRun("Probe", "emit", Object { { "event", "held" }, { "retain", true }, { "data", Object { { "n", 2 } } } });
    h->callAndRun("Probe", "emit", Object { { "event", "dropped" } });
    EXPECT_TRUE(h->events().empty());

    h->listen("Probe", "dropped");
    EXPECT_TRUE(h->events().empty()); // not retained: gone

    h->listen("Probe", "held");
    auto held = h->eventsNamed("held");
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[0].data->asObject()->getInt("n"), 1);
    EXPECT_EQ(held[1].data->asObject()->getInt("n"), 2);

    // A second listener, or the page coming back, does not see them again.
    h->listen("Probe", "held");
    // The first listener consumed the retained events, so neither a second listener nor a new one
    // after the document has gone brings them back; the count stays 2.
    h->bridge().documentGone();
    h->listen("Probe", "held");
    EXPECT_EQ(h->eventsNamed("held").size(), 2u);

    // With a listener, events flow straight through, with or without data.
    h->callAndRun("Probe", "emit", Object { { "event", "held" } });
    ASSERT_EQ(h->eventsNamed("held").size(), 3u);
    EXPECT_FALSE(h->eventsNamed("held")[2].data.has_value());

    h->unlisten("Probe", "dropped");
    h->callAndRun("Probe", "emit", Object { { "event", "dropped" } });
    EXPECT_TRUE(h->eventsNamed("dropped").empty());
}

TEST_F(BridgeTest, DatesArriveAsTextUnlessTheServiceKeepsThem)
{
    // Milliseconds since 1970: 1798761600 whole seconds are midnight UTC on 1 January 2027, and
    // the remaining 500 ms become ".500" in the text.
    auto at = Date::fromMillis(1798761600500.0);
    auto asText = h->callAndRun("Probe", "echo", Object { { "at", at }, { "list", Array { at } } });
    EXPECT_EQ(asText->last().resultObject()->getString("at"), "2027-01-01T00:00:00.500Z");

    // The answer reads the same in both modes because dates leave as text either way. What the
    // service itself saw is checked by the "dateKind" test below.
    start(true);
    auto kept = h->callAndRun("Probe", "echo", Object { { "at", at } });
    // The service saw a date (not text) and the wire turned it back into text.
    EXPECT_EQ(kept->last().resultObject()->getString("at"), "2027-01-01T00:00:00.500Z");
}

TEST_F(BridgeTest, KeptDatesReachTheServiceAsDates)
{
    // The object with "$date" is the wire's form of a date, here 0 ms. The same text and id serve
    // both halves of the test, since `start(true)` brings a harness with no earlier record of
    // "d1".
    const char* text = R"({"type":"call","id":"d1","service":"Probe","method":"dateKind","options":{"at":{"$date":0}}})";
    h->sendRaw(text);
    h->runUntilIdle();
    EXPECT_EQ(h->record("d1")->last().resultObject()->getBool("isString"), true);

    start(true);
    h->sendRaw(text);
    h->runUntilIdle();
    EXPECT_EQ(h->record("d1")->last().resultObject()->getBool("isDate"), true);
}

TEST_F(BridgeTest, MalformedMessagesAreRejectedOrLoggedNeverFatal)
{
    struct Case {
        const char* text;
        const char* id; // answered under this id, or logged when null
        const char* code;
    };
    // An unknown service is UNAVAILABLE, an unknown method of a known service UNIMPLEMENTED, and a
    // message of the wrong shape INVALID_CALL. An id that is a number, such as 7, does not count
    // as an id, so that message can only be logged.
    const Case cases[] = {
        { "not json", nullptr, nullptr },
        { "[1,2]", nullptr, nullptr },
        { R"({"id":"m1"})", "m1", "INVALID_CALL" },
        { R"({"type":"call","service":"Probe","method":"echo"})", nullptr, nullptr },
        { R"({"type":"call","id":"m2","method":"echo"})", "m2", "INVALID_CALL" },
        { R"({"type":"call","id":"m3","service":"Probe"})", "m3", "INVALID_CALL" },
        { R"({"type":"call","id":"m4","service":"Nope","method":"echo"})", "m4", "UNAVAILABLE" },
        { R"({"type":"call","id":"m5","service":"Probe","method":"nope"})", "m5", "UNIMPLEMENTED" },
        { R"({"type":"call","id":"m6","service":"Probe","method":"echo","options":[1]})", "m6", "INVALID_CALL" },
        { R"({"type":"call","id":7,"service":"Probe","method":"echo"})", nullptr, nullptr },
        { R"({"type":"shout","id":"m8"})", "m8", "INVALID_CALL" },
        { R"({"type":"listen","id":"m9"})", "m9", "INVALID_CALL" },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The count is taken before each message so that every case has to add at least one log
        // line of its own, including those that are also answered.
        size_t logsBefore = h->logLines.size();
        h->sendRaw(c.text);
        h->runUntilIdle();
        EXPECT_GT(h->logLines.size(), logsBefore);
        if (c.id) {
            auto rec = h->record(c.id);
            ASSERT_TRUE(rec);
            ASSERT_EQ(rec->answers.size(), 1u);
            EXPECT_TRUE(rec->last().isRejection());
            EXPECT_EQ(rec->last().code(), c.code);
        }
    }
    EXPECT_TRUE(h->strayMessages().empty());
    // The bridge still works afterwards.
    EXPECT_FALSE(h->callAndRun("Probe", "empty")->last().isRejection());
}

// Whatever the page sends under an id is answered under it: valid JSON that
// the fast parser refuses is served, and text that cannot be read at all is
// rejected as an invalid call.
TEST_F(BridgeTest, EveryMessageWithAnIdIsAnswered)
{
    // Well-formed JSON, but 600 arrays deep, which is more than the reader accepts.
    std::string deep = std::string(600, '[') + std::string(600, ']');
    struct Case {
        std::string text;
        const char* id;
        const char* code; // null: served
        Value echoed;
    };
    // In b1 the integer is too large for 64 bits and is served as the double 1.7e20. In b2 half a
    // surrogate pair becomes the replacement character, the bytes EF BF BD. The others cannot be
    // read: b3 is too deep, b4 overflows a double, b5 breaks off inside an array and b6 has a
    // member without a value.
    const Case cases[] = {
        { R"({"type":"call","id":"b1","service":"Probe","method":"echo","options":{"extra":{"nanos":170000000000000000000}}})",
            "b1", nullptr, Object { { "extra", Object { { "nanos", 1.7e20 } } } } },
        { R"({"type":"call","id":"b2","service":"Probe","method":"echo","options":{"s":"\ud83d"}})", "b2", nullptr,
            Object { { "s", "\xEF\xBF\xBD" } } },
        { R"({"type":"call","id":"b3","service":"Probe","method":"echo","options":{"deep":)" + deep + "}}", "b3",
            "INVALID_CALL", {} },
        { R"({"type":"call","id":"b4","service":"Probe","method":"echo","options":{"n":1e999}})", "b4", "INVALID_CALL", {} },
        { R"({"type":"call","id":"b5","service":"Probe","method":"echo","options":{"a":[1,2)", "b5", "INVALID_CALL", {} },
        { R"({"type":"listen","id":"b6","service":"Probe","event":"x","junk":})", "b6", "INVALID_CALL", {} },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 120));
        // The id is handed over beside the text because a text that does not parse, such as b5,
        // cannot be relied on to yield one.
        h->sendRaw(c.text, std::string(c.id));
        h->runUntilIdle();
        auto rec = h->record(c.id);
        ASSERT_TRUE(rec);
        ASSERT_EQ(rec->answers.size(), 1u);
        if (c.code) {
            EXPECT_TRUE(rec->last().isRejection());
            EXPECT_EQ(rec->last().code(), c.code);
        } else {
            ASSERT_FALSE(rec->last().isRejection()) << rec->last().message();
            EXPECT_EQ(rec->last().result, c.echoed);
        }
    }
    EXPECT_TRUE(h->strayMessages().empty());
}

// The web half's own form of a call is read without the general parser;
// each case is sent in that form and with its members in another order (the
// general path), and both must be answered alike.
TEST_F(BridgeTest, TheWebHalfsFormOfACallIsReadAsTheGeneralPathReadsIt)
{
    // `nest(3)` gives "[[[]]]".
    auto nest = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    // The second name is "echo" with its "h" written as a JSON escape, so it must be unescaped
    // before the method is looked up. The third is not registered.
    const char* methods[] = { "echo", "ec\\u0068o", "nope" };
    // The object under "options" is itself one level, so 511 arrays inside it make 512, which
    // still reads, and 512 arrays make 513, which does not. The position in this list also
    // matters: the checks after the loops pick cases by number.
    const std::string optionTexts[] = {
        "", // no options member
        "{}",
        R"({"a":1,"b":"two\n\u00e9","c":[true,null],"when":{"$date":0}})",
        R"({"s":"\ud83d"})", // refused by simdjson, read by the careful reader
        R"("text")", // not an object
        R"({"a":[1,2)", // does not read
        R"({"a":1} )",
        "{\"deep\":" + nest(511) + "}", // the deepest that reads: 512 levels below the message
        "{\"deep\":" + nest(512) + "}",
    };
    int n = 0;
    for (const char* method : methods) {
        for (auto& options : optionTexts) {
            SCOPED_TRACE(std::string(method) + " with " + options.substr(0, 60));
            // An empty text leaves the whole member out, which is a different case from an empty
            // object.
            auto member = options.empty() ? std::string() : ",\"options\":" + options;
            // `n` is raised once for each pair, so "f3" and "g3" are the same case in the two
            // forms. Three methods with nine texts give 27 pairs, and the first nine belong to
            // plain "echo".
            auto fast = "f" + std::to_string(++n), general = "g" + std::to_string(n);
            h->sendRaw(R"({"type":"call","id":")" + fast + R"(","service":"Probe","method":")" + method + "\"" + member + "}",
                fast);
            h->sendRaw(R"({"method":")" + std::string(method) + R"(","id":")" + general + R"(","type":"call","service":"Probe")"
                    + member + "}",
                general);
            h->runUntilIdle();
            auto a = h->record(fast), b = h->record(general);
            ASSERT_TRUE(a && b);
            ASSERT_EQ(a->answers.size(), 1u);
            ASSERT_EQ(b->answers.size(), 1u);
            // The two answers are compared with each other and not with a fixed outcome, so a
            // rejected case has to fail with the same code and message in both forms.
            EXPECT_EQ(a->last().code(), b->last().code());
            EXPECT_EQ(a->last().message(), b->last().message());
            EXPECT_EQ(a->last().result, b->last().result);
        }
    }
    // And the form itself answers as it should.
    auto echoed = h->record("f3");
    ASSERT_TRUE(echoed);
    EXPECT_EQ(json::serialize(echoed->last().result), R"({"a":1,"b":"two\né","c":[true,null],"when":"1970-01-01T00:00:00Z"})");
    const std::optional<std::string> invalid = "INVALID_CALL";
    // No code means that the call was served. "f8" and "f9" are the two sides of the depth limit,
    // and "f5" is the text that is not an object.
    EXPECT_EQ(h->record("f8")->last().code(), std::nullopt);
    EXPECT_EQ(h->record("f9")->last().code(), invalid);
    EXPECT_EQ(h->record("f5")->last().code(), invalid);
    EXPECT_TRUE(h->strayMessages().empty());
}

// A method's large string option stays in the message's own buffer on its
// way to the call; what the call sees, and every rejection, is what the
// general path (which never keeps it) makes of the same text.
TEST_F(BridgeTest, ALargeStringOptionReachesItsCallInTheMessagesBuffer)
{
    const std::string big(64u << 10, 'Q');
    const std::string optionTexts[] = {
        R"({"path":"p","data":")" + big + R"(","n":1})",
        R"({"data":")" + big.substr(1) + R"("})", // one byte too short to be kept
        R"({"data":")" + big + R"(\/\u00e9"})",
        R"({"data":")" + big + R"(\ud83d"})",
        R"({"data":")" + big + std::string(1, '\0') + R"("})", // does not read
        R"({"data":")" + big + R"(","data":5})",
        R"({"data":5,"data":")" + big + R"("})",
        R"({"data":")" + big + R"(" "n":1})",
        R"({"data":[")" + big + R"("]})",
        R"({"small":"x"})",
    };
    auto* probe = static_cast<ProbeService*>(h->bridge().service("Probe").get());
    int n = 0;
    for (auto& options : optionTexts) {
        SCOPED_TRACE(options.size() < 60 ? options : options.substr(0, 30) + "..." + options.substr(options.size() - 20));
        auto fast = "f" + std::to_string(++n), general = "g" + std::to_string(n), viewed = "v" + std::to_string(n);
        auto message = [&](const std::string& id) {
            return R"({"type":"call","id":")" + id + R"(","service":"Probe","method":"take","options":)" + options + "}";
        };
        h->sendRaw(message(fast), fast);
        h->sendRaw(R"({"method":"take","id":")" + general + R"(","type":"call","service":"Probe","options":)" + options + "}",
            general);
        // The same text seen only through a view: the kept string is copied once.
        h->sendRawView(message(viewed), viewed);
        h->runUntilIdle();
        auto a = h->record(fast), b = h->record(general), c = h->record(viewed);
        ASSERT_TRUE(a && b && c);
        ASSERT_EQ(a->answers.size(), 1u);
        ASSERT_EQ(b->answers.size(), 1u);
        for (auto* other : { b.get(), c.get() }) {
            EXPECT_EQ(a->last().code(), other->last().code());
            EXPECT_EQ(a->last().message(), other->last().message());
            EXPECT_EQ(a->last().result, other->last().result);
        }
    }
    EXPECT_EQ(h->record("f1")->last().resultObject()->getString("data"), big);
    EXPECT_EQ(json::serialize(*h->record("f1")->last().resultObject()->find("rest")), R"({"path":"p","n":1})");
    EXPECT_EQ(h->record("f1")->last().resultObject()->getBool("again"), false);
    EXPECT_EQ(h->record("f3")->last().resultObject()->getString("data"), big + "/\xC3\xA9");
    EXPECT_EQ(h->record("f5")->last().code(), std::optional<std::string>("INVALID_CALL"));

    // Handed over as a buffer of its own, the message is not copied: the
    // call's data is the buffer's.
    std::string text = R"({"type":"call","id":"held","service":"Probe","method":"take","options":{"data":")" + big + "\"}}";
    auto* block = static_cast<char*>(std::malloc(text.size()));
    std::memcpy(block, text.data(), text.size());
    h->sendRaw(TextBuffer::adopt(block, text.size(), +[](void* p) { std::free(p); }));
    h->runUntilIdle();
    EXPECT_EQ(h->record("held")->last().resultObject()->getString("data"), big);
    ASSERT_FALSE(probe->takenAt.empty());
    EXPECT_EQ(probe->takenAt.back(), block + text.find('Q'));
}

// The web half sends a call's largest string option beside its text, with
// null in its place: the call sees what the same call with the string in
// its text makes, for a method that takes the string as it is and for one
// that reads its options.
TEST_F(BridgeTest, AStringSentBesideACallTakesItsPlaceAmongTheOptions)
{
    const std::string big(70000, 'Q');
    struct Case {
        const char* method;
        std::string options; // "@" stands for the string
        std::string beside;
    };
    const Case cases[] = {
        { "take", R"({"path":"p","data":@,"n":1})", big },
        { "take", R"({"data":@})", "short" },
        { "take", R"({"data":@})", std::string("a\0b\xC3\xA9", 5) },
        { "echo", R"({"a":1,"data":@,"b":[true]})", big },
        { "echo", R"({"a":1,"data":@})", "x\"y\\z\n" },
        { "take", R"({"data":@,"data":5})", big }, // what the text says last stays
        { "take", R"({"data":[@})", big }, // does not read
        { "take", R"("text")", big }, // not an object
    };
    auto replaced = [](std::string text, const std::string& by) {
        auto at = text.find('@');
        return at == std::string::npos ? text : text.replace(at, 1, by);
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.options);
        auto beside = "b" + std::to_string(++n), general = "g" + std::to_string(n), inText = "t" + std::to_string(n);
        auto head = [&](const std::string& id) {
            return R"({"type":"call","id":")" + id + R"(","service":"Probe","method":")" + c.method + R"(","options":)";
        };
        h->sendRaw(head(beside) + replaced(c.options, "null") + "}", Bridge::BesideString { "data", TextBuffer(c.beside) },
            beside);
        h->sendRaw(R"({"method":")" + std::string(c.method) + R"(","id":")" + general
                + R"(","type":"call","service":"Probe","options":)" + replaced(c.options, "null") + "}",
            Bridge::BesideString { "data", TextBuffer(c.beside) }, general);
        h->sendRaw(head(inText) + replaced(c.options, json::serialize(Value(c.beside))) + "}", inText);
        h->runUntilIdle();
        auto a = h->record(beside), b = h->record(general), t = h->record(inText);
        ASSERT_TRUE(a && b && t);
        ASSERT_EQ(t->answers.size(), 1u);
        for (auto* other : { a.get(), b.get() }) {
            ASSERT_EQ(other->answers.size(), 1u);
            EXPECT_EQ(other->last().code(), t->last().code());
            EXPECT_EQ(other->last().message(), t->last().message());
            EXPECT_EQ(other->last().result, t->last().result);
        }
    }
    EXPECT_EQ(h->record("t1")->last().resultObject()->getString("data"), big);
    EXPECT_EQ(json::serialize(h->record("b4")->last().result).substr(0, 20), R"({"a":1,"data":"QQQQQ)");
    EXPECT_EQ(h->record("b7")->last().code(), std::optional<std::string>("INVALID_CALL"));
}

// Ids carry the document's key before the dot; once a document is gone its
// kept-alive calls are cancelled and nothing of it crosses to the next one.
TEST_F(BridgeTest, ADocumentThatGoesAwayTakesItsCallsAndListenersWithIt)
{
    auto probe = std::static_pointer_cast<ProbeService>(h->bridge().service("Probe"));
    // Sends one call under a chosen id and runs it, so the record it returns already holds
    // whatever answers were given. The id and method go into the text as they are and must need no
    // escaping.
    auto send = [&](const std::string& id, const std::string& method) {
        h->sendRaw(R"({"type":"call","id":")" + id + R"(","service":"Probe","method":")" + method + R"(","options":{}})");
        h->runUntilIdle();
        return h->record(id);
    };
    auto first = send("old.1", "hold");
    auto second = send("old.2", "hold");
    ASSERT_EQ(first->answers.size(), 1u);
    h->sendRaw(R"({"type":"listen","id":"old.3","service":"Probe","event":"ping"})");
    h->runUntilIdle();
    // Before the document goes, held calls still get through: one answer from "hold" and one from
    // this make 2.
    probe->more();
    h->runUntilIdle();
    EXPECT_EQ(first->answers.size(), 2u);
    EXPECT_FALSE(probe->held[0]->isCancelled());

    h->bridge().documentGone();
    EXPECT_TRUE(probe->held[0]->isCancelled());
    EXPECT_TRUE(probe->held[1]->isCancelled());
    // The service does not look at the cancellation and answers again. The counts staying at 2
    // show that the bridge drops these answers.
    probe->more();
    h->callAndRun("Probe", "emit", Object { { "event", "ping" } });
    EXPECT_EQ(first->answers.size(), 2u) << "no answer after the document went";
    EXPECT_EQ(second->answers.size(), 2u);
    EXPECT_TRUE(h->events().empty()) << "its listener went with it";

    // A late message of the old document is not served; the new one is.
    EXPECT_TRUE(send("old.4", "echo")->answers.empty());
    EXPECT_EQ(send("new.1", "echo")->answers.size(), 1u);
    EXPECT_EQ(send("7", "echo")->answers.size(), 1u) << "ids without a key belong to no document";
    EXPECT_TRUE(h->strayMessages().empty());
}

TEST_F(BridgeTest, ALargePayloadCrossesIntact)
{
    std::string big(8 << 20, 'A');
    // The 8 MiB are marked every 4096 bytes. As 4096 leaves 14 when divided by 26, the marks run
    // a, o, c and so on, so neighbouring blocks differ and a swap would show where a plain run of
    // one letter would hide it.
    for (size_t i = 0; i < big.size(); i += 4096)
        big[i] = char('a' + i % 26);
    auto rec = h->callAndRun("Probe", "echo", Object { { "data", big } });
    EXPECT_EQ(rec->last().resultObject()->getString("data"), big);
}

TEST_F(BridgeTest, ServiceTableListsMethodsInRegistrationOrder)
{
    auto table = h->bridge().serviceTable();
    // The probe is the only service in this harness, so it is the first entry. The reference
    // points into `table`, which must outlive it.
    auto& probe = table.asArray()->at(0);
    EXPECT_EQ(probe.asObject()->getString("name"), "Probe");
    auto* methods = probe.asObject()->getArray("methods");
    ASSERT_NE(methods, nullptr);
    EXPECT_EQ(methods->at(0).asObject()->getString("name"), "echo");
    EXPECT_EQ(methods->at(3).asObject()->getString("name"), "chunks");
    EXPECT_EQ(methods->at(3).asObject()->getString("kind"), "callback");
    EXPECT_EQ(methods->at(0).asObject()->getString("kind"), "promise");
}

// A call that never returns keeps its service's thread busy; quitting gives
// it a grace period and then goes on without it.
TEST(BridgeQuit, AServiceThreadThatNeverFinishesIsAbandoned)
{
    // Never fulfilled: the abandoned thread stays blocked until the process exits.
    static auto* never = new std::promise<void>;
    // The shared form can be copied into the handler. The promise must not be destroyed either:
    // that would store a broken-promise error, end the wait and let the call finish.
    auto released = never->get_future().share();
    // Ownership is shared with the handler, which is still blocked when this test's own variables
    // are gone.
    auto entered = std::make_shared<std::promise<void>>();
    class Blocking final : public Service {
    public:
        Blocking(std::shared_future<void> until, std::shared_ptr<std::promise<void>> entered)
            : Service("Blocking")
        {
            addMethod("block", ReturnKind::Promise, [until, entered](const CallPtr& c) {
                // Reported before blocking, so the test knows that the thread is busy. A promise
                // can be set only once, so this method is good for a single call.
                entered->set_value();
                until.wait();
                c->resolve();
            });
        }
    };
    auto pump = std::make_shared<calvento::testing::Pump>();
    auto mainQueue = pump->makeQueue("main");
    // Real threads are needed here: on a queue stepped by hand the wait would block the test
    // itself. Declared before the bridge, the factory is also destroyed after it, which matters as
    // the bridge is given its address.
    platform::ThreadQueueFactory threads;
    auto bridge = Bridge::create(Bridge::Dependencies { mainQueue, &threads, std::make_shared<Log>(), {} });
    bridge->registerService("Blocking", [&](Bridge&) { return std::make_shared<Blocking>(released, entered); });
    bridge->loadServices();
    bridge->receive(R"({"type":"call","id":"c1","service":"Blocking","method":"block","options":{}})");
    // Without this wait the services could be destroyed before the call had begun, and no busy
    // thread would be left to abandon.
    entered->get_future().wait();

    bridge->destroyServices(); // returns although the call is still blocked
    EXPECT_EQ(bridge->service("Blocking"), nullptr);
}

TEST_F(BridgeTest, AnAnswersDeliverySaysWhetherThePageTookIt)
{
    struct Case {
        const char* name;
        // Puts the page into the state of the case before the call is made. A plain function
        // pointer is enough because these lambdas capture nothing.
        void (*page)(BridgeHarness&);
        bool answered;
        Receipt receipt;
    } cases[] = {
        { "the page takes it", [](BridgeHarness&) {}, true, Receipt::Taken },
        { "the page goes away first", [](BridgeHarness& h) { h.pausePage(); }, true, Receipt::Dropped },
        { "there is no page", [](BridgeHarness& h) { h.bridge().setHost(nullptr); }, false, Receipt::Dropped },
    };
    for (auto& c : cases) {
        // A paused page or a removed host would carry over into the next case, so each one gets
        // its own harness.
        start(false);
        auto probe = std::static_pointer_cast<ProbeService>(h->bridge().service("Probe"));
        c.page(*h);
        auto rec = h->callAndRun("Probe", "delivered");
        // Closing comes after the answer, so an answer already taken must not be reported a second
        // time as dropped.
        h->closePage();
        h->runUntilIdle();
        EXPECT_EQ(rec->finished(), c.answered) << c.name;
        // Comparing with a list of one checks the receipt and the number of times it was told.
        // With no host the page has no answer, yet the delivery still hears that it was dropped.
        EXPECT_EQ(*probe->receipts, std::vector<Receipt> { c.receipt }) << c.name << ": told once";
    }
}

namespace {

// A service whose "read" has a quick road, and a "write" that only its queue runs.
class QuickService final : public Service {
public:
    QuickService() : Service("Quick")
    {
        addMethod("write", ReturnKind::Promise, [this](const CallPtr& c) {
            order.push_back("write");
            c->resolve();
        });
        addMethod("read", ReturnKind::Promise, [this](const CallPtr& c) {
            order.push_back("read on the queue");
            c->resolve();
        });
        setQuickHandler("read", [this](const CallPtr& c) {
            if (c->getBool("decline", false))
                return false;
            order.push_back("read at once");
            c->resolve();
            return true;
        });
    }
    std::vector<std::string> order;
};

} // namespace

// The quick road answers as the call arrives, but only while nothing of the
// service's waits or runs: calls keep their order.
TEST(BridgeQuickRoad, AnswersAtOnceOnlyWhileTheServiceIsIdle)
{
    BridgeHarness h;
    h.addService("Quick", [](Bridge&) { return std::make_shared<QuickService>(); });
    h.start();
    auto& quick = static_cast<QuickService&>(*h.bridge().service("Quick"));
    auto queue = h.pump->queueNamed("svc-Quick");
    ASSERT_TRUE(queue);

    auto lone = h.call("Quick", "read");
    while (h.mainQueue->runOne()) { }
    EXPECT_TRUE(lone->finished()) << "answered without the service's queue";
    EXPECT_EQ(queue->pending(), 0u);

    auto write = h.call("Quick", "write");
    auto after = h.call("Quick", "read");
    while (h.mainQueue->runOne()) { }
    EXPECT_FALSE(after->finished()) << "a read behind a write waits for it";
    h.runUntilIdle();
    EXPECT_TRUE(write->finished());
    EXPECT_TRUE(after->finished());

    auto declined = h.callAndRun("Quick", "read", Object { { "decline", true } });
    EXPECT_TRUE(declined->finished());
    EXPECT_EQ(quick.order, (std::vector<std::string> { "read at once", "write", "read on the queue", "read on the queue" }));
}
