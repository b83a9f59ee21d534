#include "bridge/types/Json.h"
#include "ports/testing/NotificationTesting.h"
#include "services/local-notifications/LocalNotificationsService.h"

#include <gtest/gtest.h>

using namespace calvento;
using namespace calvento::testing;
using namespace std::chrono_literals;

namespace {

struct ScheduleTest : ::testing::Test {
    BridgeHarness harness;
    NotificationFixture notifications { harness };

    void SetUp() override
    {
        auto env = notifications.environment();
        harness.addService("LocalNotifications", [env](Bridge&) { return makeLocalNotificationsService(env); });
        harness.start();
    }

    std::vector<platform::NotificationRequest> pending()
    {
        std::vector<platform::NotificationRequest> out;
        bool done = false;
        notifications.center->getPendingNotificationRequests([&](auto list) { out = std::move(list); done = true; });
        harness.runUntilIdle();
        EXPECT_TRUE(done);
        return out;
    }
};

TEST_F(ScheduleTest, MethodTableInRegistrationOrder)
{
    auto service = harness.bridge().service("LocalNotifications");
    ASSERT_TRUE(service);
    std::vector<std::string> names;
    for (auto& m : service->methods()) {
        names.push_back(m.name);
        EXPECT_EQ(m.kind, ReturnKind::Promise) << m.name;
    }
    EXPECT_EQ(names, (std::vector<std::string> { "schedule", "update", "requestPermissions", "checkPermissions",
                         "checkExactNotificationSetting", "changeExactNotificationSetting", "cancel", "cancelAll",
                         "getPending", "getByIds", "getAll", "registerActionTypes", "areEnabled",
                         "getDeliveredNotifications", "removeAllDeliveredNotifications", "removeDeliveredNotifications",
                         "removeDeliveredNotificationsById", "createChannel", "deleteChannel", "listChannels" }));
    EXPECT_TRUE(service->keepsDates());
}

TEST_F(ScheduleTest, SchedulesAndAnswersWithIdentifiers)
{
    auto at = Date { harness.clock->now().time + 1h };
    auto rec = harness.callAndRun("LocalNotifications", "schedule",
        Object { { "notifications",
            Array { Object { { "id", 42 }, { "title", "T" }, { "body", "B" }, { "schedule", Object { { "at", at } } } },
                Object { { "id", -7 }, { "title", "T2" }, { "body", "B2" } } } } });
    ASSERT_TRUE(rec->finished());
    ASSERT_FALSE(rec->last().isRejection()) << rec->last().message();
    EXPECT_EQ(json::serialize(rec->last().result), R"({"notifications":[{"id":42},{"id":-7}]})");
    auto list = pending();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].identifier, "42");
    EXPECT_EQ(notifications.prompt->asks(), 1);
}

} // namespace
