/*
 * Exercises the platform layer: choice of language, reading a bundle, the event bus, the
 * application's state changes and the thread queue. The language tests work on plain values and
 * the bundle test on a temporary folder. The bus tests use a hand-driven pump, so queued
 * deliveries run only when told to, while the queue tests use real threads.
 */
#include "platform/Application.h"
#include "platform/Bundle.h"
#include "platform/Languages.h"
#include "platform/EventBus.h"
#include "platform/ThreadQueue.h"
#include "ports/testing/ManualQueue.h"

#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <thread>

using namespace calvento;
using namespace calvento::platform;

// Passes a lookup function over a map in place of the real environment, so the cases depend
// neither on the machine nor on each other.
TEST(Languages, ReadTheUserSettingsInGettextOrder)
{
    struct Case {
        std::map<std::string, std::string> env;
        std::vector<std::string> expected;
    };
    // LC_ALL wins over LC_MESSAGES, which wins over LANG, and the LANGUAGE list goes in front of
    // the winner. Charset and modifier are dropped and the underscore becomes a hyphen:
    // "de_AT.UTF-8" gives "de-AT".
    const Case cases[] = {
        { { { "LANG", "de_AT.UTF-8" } }, { "de-AT" } },
        { { { "LANGUAGE", "fr:de_DE" }, { "LANG", "en_US.UTF-8" } }, { "fr", "de-DE", "en-US" } },
        { { { "LC_ALL", "it_IT" }, { "LC_MESSAGES", "es_ES" }, { "LANG", "en_US" } }, { "it-IT" } },
        { { { "LC_MESSAGES", "es_ES@euro" }, { "LANG", "en_US" } }, { "es-ES" } },
        { { { "LANGUAGE", "fr" }, { "LANG", "C" } }, {} }, // gettext ignores LANGUAGE under C
        { {}, {} },
    };
    for (auto& c : cases) {
        // An unset variable is reported as nullopt, not as an empty string.
        auto got = userLanguages([&](std::string_view name) -> std::optional<std::string> {
            auto it = c.env.find(std::string(name));
            return it == c.env.end() ? std::nullopt : std::optional(it->second);
        });
        EXPECT_EQ(got, c.expected);
    }
}

TEST(Languages, PreferredLocalizationMatchesTagThenLanguageThenFallsBack)
{
    std::vector<std::string> available { "Base", "de", "en", "pt-BR" };
    EXPECT_EQ(preferredLocalizations(available, { "de-AT" }, "en"), std::vector<std::string> { "de" });
    EXPECT_EQ(preferredLocalizations(available, { "pt-BR" }, "en"), std::vector<std::string> { "pt-BR" });
    // Neither "pt-PT" nor a plain "pt" is available, so another region of the same language is
    // taken.
    EXPECT_EQ(preferredLocalizations(available, { "pt-PT" }, "en"), std::vector<std::string> { "pt-BR" });
    // The whole list of wishes is tried before the fallback: "ja" finds nothing, "en-GB" finds
    // "en", and "de" is not needed.
    EXPECT_EQ(preferredLocalizations(available, { "ja", "en-GB" }, "de"), std::vector<std::string> { "en" });
    EXPECT_EQ(preferredLocalizations(available, { "ja" }, "de"), std::vector<std::string> { "de" });
    // With no wish and no fallback the first real language is used; "Base" does not count as one,
    // as the next check shows too.
    EXPECT_EQ(preferredLocalizations(available, {}, std::nullopt), std::vector<std::string> { "de" });
    EXPECT_TRUE(preferredLocalizations({ "Base" }, { "en" }, "en").empty());
}

TEST(Bundle, ReadsInfoPlistAndLocalizations)
{
    // The process id keeps parallel runs apart, and leftovers from an earlier run with the same id
    // are removed first.
    auto dir = std::filesystem::temp_directory_path() / ("calvento-bundle-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "fr.lproj");
    std::filesystem::create_directories(dir / "en.lproj");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the bundle reads it.
    std::ofstream(dir / "Info.plist") << R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>CFBundleDisplayName</key><string>Calvento</string>
<key>CFBundleIdentifier</key><string>org.example.app</string>
<key>CFBundleVersion</key><integer>42</integer>
<key>Flag</key><true/>
<key>When</key><date>2027-01-01T00:00:00Z</date>
<key>List</key><array><string>a</string><real>1.5</real></array>
</dict></plist>)";
    auto bundle = Bundle::open(dir, { "fr-CA" });
    ASSERT_TRUE(bundle.ok());
    auto& b = **bundle;
    ASSERT_TRUE(b.infoDictionary().has_value());
    EXPECT_EQ(b.displayName(), "Calvento");
    EXPECT_EQ(b.identifier(), "org.example.app");
    EXPECT_EQ(b.infoString("CFBundleVersion"), ""); // an integer is not a string
    EXPECT_EQ(b.infoDictionary()->getBool("Flag"), true);
    EXPECT_EQ(b.infoDictionary()->getDate("When")->secondsSince1970(), 1798761600.0);
    EXPECT_EQ(b.infoDictionary()->getArray("List")->size(), 2u);
    // The folders were created with "fr" first, so this order comes from sorting, not from
    // creation.
    EXPECT_EQ(b.localizations(), (std::vector<std::string> { "en", "fr" }));
    EXPECT_EQ(b.preferredLocalizations(), std::vector<std::string> { "fr" });

    std::filesystem::remove(dir / "Info.plist");
    // A folder without Info.plist still opens, with no dictionary; only a missing folder is an
    // error.
    auto bare = Bundle::open(dir, {});
    ASSERT_TRUE(bare.ok());
    EXPECT_FALSE((*bare)->infoDictionary().has_value());
    EXPECT_FALSE(Bundle::open(dir / "missing", {}).ok());
    std::filesystem::remove_all(dir);
}

// Registers three observers that differ in sender filter and queue, then posts from two senders to
// see who is called and when.
TEST(EventBus, DeliversByNameAndSenderOnTheObserversQueue)
{
    auto pump = std::make_shared<calvento::testing::Pump>();
    auto queue = pump->makeQueue("observer");
    EventBus center;
    int a = 0, b = 0;
    std::vector<std::string> seen;
    // The senders serve only by their addresses; their values are never looked at.
    int senderA = 0, senderB = 0;
    // A null sender accepts any, and with a null queue the handler runs inside post(), so seen is
    // complete before the pump runs.
    center.addObserver("n", nullptr, nullptr, [&](const BusEvent& n) { seen.push_back("any:" +  *n.object->asString()); });
    auto onlyA = center.addObserver("n", &senderA, nullptr, [&](const BusEvent&) { ++a; });
    center.addObserver("n", nullptr, queue, [&](const BusEvent&) { ++b; });
    center.post("n", &senderA, Value("x"));
    center.post("n", &senderB, Value("y"));
    center.post("other", &senderA);
    EXPECT_EQ(seen, (std::vector<std::string> { "any:x", "any:y" }));
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0); // queued, not run yet
    pump->runUntilIdle();
    // Both "n" posts arrive, one from each sender; the post named "other" does not count.
    EXPECT_EQ(b, 2);

    center.removeObserver(onlyA);
    center.post("n", &senderA, Value("z"));
    EXPECT_EQ(a, 1);
}

// Removes the observer between the post and the run, so a delivery already waiting must find out
// when it runs that its observer is gone.
TEST(EventBus, RemovalDropsAPostAlreadyQueued)
{
    auto pump = std::make_shared<calvento::testing::Pump>();
    EventBus center;
    int runs = 0;
    auto token = center.addObserver("n", nullptr, pump->makeQueue("q"), [&](const BusEvent&) { ++runs; });
    center.post("n");
    center.removeObserver(token);
    pump->runUntilIdle();
    EXPECT_EQ(runs, 0);
}

// Records each event by name without a queue, so the list shows the exact order in which the state
// changes post.
TEST(Application, PostsTheFourNotificationsInThePlatformsOrder)
{
    EventBus center;
    Application app(center);
    std::vector<std::string> names;
    for (auto name : { kApplicationDidBecomeActive, kApplicationWillResignActive, kApplicationDidEnterBackground,
             kApplicationWillEnterForeground })
        center.addObserver(std::string(name), nullptr, nullptr, [&](const BusEvent& n) { names.push_back(n.name); });

    EXPECT_EQ(app.state(), ApplicationState::Inactive);
    app.didBecomeActive();
    // From the active state this posts two events, resigning active and then entering the
    // background. moveToForeground() below likewise posts entering the foreground and then
    // becoming active.
    app.moveToBackground();
    EXPECT_EQ(app.state(), ApplicationState::Background);
    app.didEnterBackground(); // already there: nothing
    app.moveToForeground();
    app.willResignActive();
    app.didBecomeActive();
    EXPECT_EQ(names, (std::vector<std::string> { std::string(kApplicationDidBecomeActive), std::string(kApplicationWillResignActive),
                         std::string(kApplicationDidEnterBackground), std::string(kApplicationWillEnterForeground),
                         std::string(kApplicationDidBecomeActive), std::string(kApplicationWillResignActive),
                         std::string(kApplicationDidBecomeActive) }));
}

TEST(ThreadQueue, RunsTasksInOrderOffTheCallingThreadAndDrainsOnDestruction)
{
    std::vector<int> order;
    std::atomic<bool> offThread { true };
    auto caller = std::this_thread::get_id();
    {
        // The inner block ends the queue's life before the results are read. Destruction has to
        // wait for all 1000 tasks, which is also why order needs no lock.
        ThreadQueue queue("test");
        EXPECT_FALSE(queue.isCurrent());
        for (int i = 0; i < 1000; ++i)
            queue.post([&, i] {
                if (std::this_thread::get_id() == caller || !queue.isCurrent())
                    offThread = false;
                order.push_back(i);
            });
    }
    ASSERT_EQ(order.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_TRUE(offThread);
}

// The last owner of a queue can be a task on it: the queue is then destroyed
// on its own thread, during the task or as the task is let go, and the
// thread finishes its turn without touching what was freed.
TEST(ThreadQueue, AQueueDestroyedByItsOwnTaskLetsItsThreadFinish)
{
    // Whether the thread touches freed memory depends on timing, so both variants are repeated 200
    // times.
    for (int round = 0; round < 200; ++round) {
        for (bool duringTask : { true, false }) {
            auto queue = std::make_shared<ThreadQueue>("self");
            // The capture below moves queue away and makes the task the sole owner, so post() is
            // called through the raw pointer.
            auto* raw = queue.get();
            std::atomic<bool> ran { false };
            raw->post([keep = std::move(queue), duringTask, &ran]() mutable {
                if (duringTask)
                    keep.reset();
                // When the task has dropped the queue itself, this line still uses the task's
                // captures, so a running task must outlive its queue.
                ran = true;
            });
            // ran lives on this stack frame and the task writes to it, so the round may not end
            // before it is set.
            while (!ran)
                std::this_thread::yield();
        }
    }
    // Detached threads may still be ending; give them a moment so that a
    // fault shows in this test rather than after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}
