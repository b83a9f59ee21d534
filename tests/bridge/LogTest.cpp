// Lines that a page or a failing batch can repeat without bound are
// collapsed by key, on the virtual clock.

#include "bridge/Log.h"
#include "bridge/Service.h"
#include "ports/testing/BridgeHarness.h"
#include "ports/testing/VirtualClock.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace calvento;
using namespace std::chrono_literals;

namespace {

// Each instance has its own log on a virtual clock, so the ten-second windows pass without
// waiting. The sink stores the level name, a space and the text, which is why the expected lines
// start with "warn" or "error". The sink captures this, so an instance must stay where it was
// built for as long as its log can write.
struct Written {
    std::shared_ptr<calvento::testing::VirtualClock> clock { std::make_shared<calvento::testing::VirtualClock>() };
    std::shared_ptr<Log> log { std::make_shared<Log>() };
    std::vector<std::string> lines;
    Written()
    {
        log->setClock(clock);
        log->setSink([this](LogLevel level, std::string_view line) { lines.push_back(std::string(logLevelName(level)) + " " + std::string(line)); });
    }
};

TEST(LogTest, RepeatsOfAKeyAreCountedAndToldOnceTheirWindowIsOver)
{
    // Each step: move the clock, then write a line (collapsed under `key`
    // unless the key is empty); `expected` is every line written by then.
    struct Step {
        std::chrono::milliseconds advance;
        const char* key;
        const char* message;
        // The repeats of one step are written at the same virtual instant.
        int times;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> expected;
    };
    // In the third case "one" opens the window at 0 ms, "two" at 9,999 ms is only counted, and
    // "three" at exactly 10,000 ms is already outside, so the count of 1 comes out ahead of it.
    Case cases[] = {
        { "a hundred thousand repeats are one line, then one count",
            { { 0ms, "unknown method", "X.a", 100'000 }, { 10s, "", "later", 1 } },
            { "warn X.a", "warn unknown method \u2026 and 99,999 more in the last 10 s", "warn later" } },
        { "a line without repeats gets no count",
            { { 0ms, "unknown method", "X.a", 1 }, { 11s, "", "later", 1 } },
            { "warn X.a", "warn later" } },
        { "the window starts at the first line and lasts ten seconds",
            { { 0ms, "k", "one", 1 }, { 9999ms, "k", "two", 1 }, { 1ms, "k", "three", 1 } },
            { "warn one", "warn k \u2026 and 1 more in the last 10 s", "warn three" } },
        { "keys are collapsed apart",
            { { 0ms, "a", "a1", 3 }, { 1s, "b", "b1", 2 }, { 9s, "a", "a2", 1 } },
            { "warn a1", "warn b1", "warn a \u2026 and 2 more in the last 10 s", "warn a2" } },
        { "a repeat of a collapsed key tells the count too",
            { { 0ms, "k", "first", 4 }, { 10s, "k", "again", 1 } },
            { "warn first", "warn k \u2026 and 3 more in the last 10 s", "warn again" } },
    };
    for (auto& c : cases) {
        Written w;
        for (auto& step : c.steps) {
            w.clock->advance(step.advance);
            for (int i = 0; i < step.times; ++i) {
                if (*step.key)
                    w.log->writeCollapsed(LogLevel::Warn, step.key, step.message);
                else
                    w.log->warn(step.message);
            }
        }
        EXPECT_EQ(w.lines, c.expected) << c.name;
    }
}

TEST(LogTest, LinesBelowTheMinimumAreNeitherWrittenNorCounted)
{
    Written w;
    // Five suppressed warnings must leave no pending count either; otherwise a "more in the last
    // 10 s" line would stand beside "error later".
    w.log->setMinimumLevel(LogLevel::Error);
    for (int i = 0; i < 5; ++i)
        w.log->writeCollapsed(LogLevel::Warn, "k", "dropped");
    w.clock->advance(10s);
    w.log->error("later");
    EXPECT_EQ(w.lines, (std::vector<std::string> { "error later" }));
}

// It registers no method, so any name called on it takes the unknown-method path.
class NoMethods final : public Service {
public:
    NoMethods() : Service("Empty") { }
};

TEST(LogTest, CallsToUnknownMethodsAreCollapsedInTheBridgeLog)
{
    calvento::testing::BridgeHarness harness;
    harness.addService("Empty", [](Bridge&) { return std::make_shared<NoMethods>(); });
    harness.start();
    auto countUnknown = [&] {
        return std::count_if(harness.logLines.begin(), harness.logLines.end(),
            [](auto& line) { return line.find("call to unknown method") != std::string::npos; });
    };
    // The names rotate through nope0, nope1 and nope2, yet one line is expected, so the collapse
    // key cannot contain the method name. A page could otherwise get a fresh line for each name it
    // invents.
    for (int i = 0; i < 1000; ++i) {
        auto rec = harness.callAndRun("Empty", "nope" + std::to_string(i % 3));
        ASSERT_TRUE(rec->finished());
        ASSERT_EQ(rec->last().code(), std::string(kNotImplementedCode)) << "every call is still answered";
    }
    EXPECT_EQ(countUnknown(), 1);
    harness.clock->advance(10s);
    harness.callAndRun("Empty", "again");
    // The three are the first call's line, the count of the 999 collapsed ones, whose text also
    // contains the searched phrase, and the line for "again".
    EXPECT_EQ(countUnknown(), 3);
    auto told = std::find(harness.logLines.begin(), harness.logLines.end(),
        "bridge: call to unknown method \u2026 and 999 more in the last 10 s");
    ASSERT_NE(told, harness.logLines.end());
    // Guards the dereference below, and with it checks that the count precedes the new line.
    ASSERT_NE(told + 1, harness.logLines.end());
    EXPECT_EQ(*(told + 1), "bridge: call to unknown method \"Empty.again\"");
}

} // namespace
