/*
 * Gives the delivery tests their common ground: the constructor prepares folders, bundle and
 * container, a start method registers the service and starts the bridge, and helpers then call
 * service methods and wait for the answers. A test starts the bridge before it uses run(), or
 * registers a service of its own instead. The methods resolved(), resolvedJson() and schedule()
 * all go through run(), while pending(), delivered() and their neighbours ask the notification
 * fixture without a bridge call.
 */
#pragma once

// A "LocalNotifications" service on the testing port's notification center,
// with a bundle and a container in a fresh temporary folder.

#include "base/Json.h"
#include "ports/testing/NotificationTesting.h"
#include "ports/testing/TempFolder.h"
#include "services/local-notifications/LocalNotificationsService.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace calvento::testing {

namespace fs = std::filesystem;

inline constexpr const char* kService = "LocalNotifications";

struct DeliveryFixture : ::testing::Test {
    TempFolder folder { "calvento-delivery" };
    // Members are built from top to bottom: root refers into folder and notifications takes
    // harness, so both must stay below what they use.
    const fs::path& root { folder.path };
    BridgeHarness harness;
    NotificationFixture notifications { harness };
    std::shared_ptr<platform::Bundle> bundle;
    std::shared_ptr<platform::Container> container;

    DeliveryFixture()
    {
        fs::create_directories(root / "bundle" / "public");
        bundle = platform::Bundle::open(root / "bundle", { "en" }).value();
        container = std::make_shared<platform::Container>(root / "container");
    }

    // Starts the bridge with the service; `plugins` is the plugin configuration.
    void start(Object plugins = {})
    {
        auto deps = notifications.serviceDependencies(bundle, container);
        harness.setConfig(PluginConfig(std::move(plugins)));
        // The factory copies the dependencies, since it can run after this method's local is gone.
        // Configuration and service are both in place before the bridge starts.
        harness.addService(kService, [deps](Bridge&) { return makeLocalNotificationsService(deps); });
        harness.start();
    }
    void startWithPresentation(Value presentationOptions)
    {
        start(Object { { kService, Object { { "presentationOptions", std::move(presentationOptions) } } } });
    }

    // The path is relative to the temporary folder, so a bundle file starts with "bundle/public/".
    fs::path writeFile(const fs::path& relative, std::string_view bytes = "data") { return folder.write(relative, bytes); }

    std::shared_ptr<CallRecord> run(std::string method, Value options = Object())
    {
        // A call without an answer fails the test but still returns its record; check finished()
        // before reading last().
        auto rec = harness.callAndRun(kService, std::move(method), std::move(options));
        EXPECT_TRUE(rec->finished()) << "unanswered " << rec->id;
        return rec;
    }
    // The call's result object; fails the test on a rejection.
    Object resolved(std::string method, Value options = Object())
    {
        auto rec = run(method, std::move(options));
        // run() has already reported the missing answer; returning here avoids reading one that
        // does not exist.
        if (!rec->finished())
            return {};
        EXPECT_FALSE(rec->last().isRejection()) << method << ": " << rec->last().message();
        auto* object = rec->last().resultObject();
        return object ? *object : Object {};
    }
    std::string resolvedJson(std::string method, Value options = Object())
    {
        return json::serialize(Value(resolved(std::move(method), std::move(options))));
    }
    // Schedules notifications (objects) and expects success.
    void schedule(Array list) { resolved("schedule", Object { { "notifications", std::move(list) } }); }

    std::vector<platform::NotificationRequest> pending() { return notifications.pending(); }
    std::vector<platform::DeliveredNotification> delivered() { return notifications.delivered(); }
    std::vector<platform::NotificationCategory> categories() { return notifications.categories(); }
    std::vector<std::string> pendingIds() { return notifications.pendingIds(); }
    std::vector<std::string> deliveredIds() { return notifications.deliveredIds(); }
    bool logged(std::string_view line) const
    {
        // Whole lines are compared, not parts of them.
        return std::find(harness.logLines.begin(), harness.logLines.end(), line) != harness.logLines.end();
    }
};

inline Object note(int64_t id, Object more = {})
{
    Object o { { "id", id }, { "title", "Title " + std::to_string(id) }, { "body", "Body " + std::to_string(id) } };
    // The keys of `more` are applied last, so a "title" given there takes the place of "Title 3"
    // for id 3.
    for (auto& [k, v] : more)
        o.set(k, v);
    return o;
}

} // namespace calvento::testing
