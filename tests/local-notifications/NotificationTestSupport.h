#pragma once

// Shared pieces of the notification tests: a harness with the service on
// the testing port's notification center, and readers for the center's state.

#include "base/Json.h"
#include "ports/testing/NotificationTesting.h"
#include "ports/testing/TempFolder.h"
#include "services/local-notifications/Errors.h"
#include "services/local-notifications/LocalNotificationsService.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace calvento::testing {

using namespace std::chrono_literals;

inline Date at(const char* iso) { return *Date::parseIso(iso); }

// The service, through the bridge, on a notification center of the testing
// port. Without a bundle of its own it gets an empty one; its container is
// an empty folder.
struct ServiceRig {
    TempFolder folder;
    BridgeHarness harness;
    NotificationFixture notifications;

    explicit ServiceRig(std::shared_ptr<platform::UserNotificationStore> store = nullptr, const std::string& zone = "UTC",
        std::shared_ptr<platform::Bundle> bundle = nullptr)
        : notifications(harness, std::move(store), zone)
    {
        if (!bundle) {
            std::filesystem::create_directories(folder.path / "bundle");
            bundle = platform::Bundle::open(folder.path / "bundle", { "en" }).value();
        }
        auto deps = notifications.serviceDependencies(bundle, std::make_shared<platform::Container>(folder.path / "container"));
        harness.addService("LocalNotifications", [deps](Bridge&) { return makeLocalNotificationsService(deps); });
        harness.start();
    }

    // The records a query of the service answers with (empty when it rejects).
    Array records(std::string method, Object options = {})
    {
        auto rec = harness.callAndRun("LocalNotifications", std::move(method), std::move(options));
        auto* result = rec->finished() ? rec->last().resultObject() : nullptr;
        auto* list = result ? result->getArray("notifications") : nullptr;
        return list ? *list : Array {};
    }

    std::shared_ptr<CallRecord> schedule(Array notifications, std::string method = "schedule")
    {
        return harness.callAndRun("LocalNotifications", method, Object { { "notifications", std::move(notifications) } });
    }

    std::vector<platform::NotificationRequest> pending() { return notifications.pending(); }
    std::vector<platform::DeliveredNotification> delivered() { return notifications.delivered(); }
    std::vector<std::string> pendingIds() { return notifications.pendingIds(); }
    std::vector<std::string> deliveredIds() { return notifications.deliveredIds(); }

    void advance(std::chrono::milliseconds by)
    {
        harness.clock->advance(by);
        harness.runUntilIdle();
    }
};

inline Object notification(int64_t id, Object extra = {})
{
    Object o { { "id", id }, { "title", "Title " + std::to_string(id) }, { "body", "Body" } };
    for (auto& [k, v] : extra)
        o.set(k, v);
    return o;
}

inline std::string resultJson(const CallRecord& rec) { return json::serialize(rec.last().result); }

} // namespace calvento::testing
