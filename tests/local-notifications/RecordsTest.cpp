// The basic and full notification records built from the center's requests.

#include "NotificationTestSupport.h"

namespace calvento::testing {
namespace {

using local_notifications::LocalNotificationsService;

// Feeds hand-built requests to the record builders and compares the result as serialized JSON, so
// a changed key order or an extra key fails a test as surely as a wrong value. The basic record is
// built from the request alone, through a static call. The full record needs a running service,
// because it adds what the object store holds under the request's identifier.
platform::NotificationRequest request(std::string identifier, Object userInfo = {})
{
    platform::NotificationRequest r;
    r.identifier = std::move(identifier);
    r.content.title = "T";
    r.content.body = "B";
    r.content.userInfo = std::move(userInfo);
    return r;
}

TEST(Records, IdentifiersAreReadAsSigned64BitNumbers)
{
    struct Case {
        const char* identifier;
        int64_t id;
    };
    // The whole text has to be one decimal number that fits 64 bits; a sign and leading zeros are
    // accepted. Anything else gives -1, including a value one past either limit:
    // 9223372036854775807 is read, 9223372036854775808 is not.
    Case cases[] = {
        { "42", 42 }, { "-7", -7 }, { "+5", 5 }, { "007", 7 }, { "9223372036854775807", INT64_MAX },
        { "-9223372036854775808", INT64_MIN }, { "9223372036854775808", -1 }, { "-9223372036854775809", -1 },
        { "reminder", -1 }, { "", -1 }, { "-", -1 }, { "1.5", -1 }, { " 1", -1 }, { "1e3", -1 }, { "0x10", -1 },
    };
    for (auto& c : cases)
        EXPECT_EQ(LocalNotificationsService::basicRecord(request(c.identifier)).getInt("id"), c.id) << c.identifier;
}

TEST(Records, BasicRecordTurnsTopLevelDatesIntoText)
{
    // The quarter second tells the two date paths apart: a converted top-level date loses it,
    // while the nested one still prints .250Z when serialized.
    auto when = at("2024-03-01T09:30:00.250Z");
    auto record = LocalNotificationsService::basicRecord(request("1",
        Object { { "cap_schedule", Object { { "at", when }, { "repeats", true } } },
            { "cap_extra", Object { { "when", when }, { "nested", Object { { "d", when } } }, { "n", 1 } } } }));
    EXPECT_EQ(json::serialize(record),
        R"({"id":1,"title":"T","body":"B","extra":{"when":"2024-03-01T09:30:00Z","nested":{"d":"2024-03-01T09:30:00.250Z"},"n":1},)"
        R"("schedule":{"at":"2024-03-01T09:30:00Z","repeats":true}})");
    // A nested date keeps being a date until it is sent.
    EXPECT_TRUE(record.getObject("extra")->getObject("nested")->find("d")->isDate());
}

TEST(Records, NonObjectExtraIsReturnedUnchangedAndMissingKeysAreLeftOut)
{
    // The two keys treat a wrong type differently: a text extra passes through, a numeric schedule
    // is dropped.
    EXPECT_EQ(json::serialize(LocalNotificationsService::basicRecord(request("1", Object { { "cap_extra", "text" }, { "cap_schedule", 5 } }))),
        R"({"id":1,"title":"T","body":"B","extra":"text"})");
    EXPECT_EQ(json::serialize(LocalNotificationsService::basicRecord(request("x"))), R"({"id":-1,"title":"T","body":"B"})");
}

TEST(Records, FullRecordReadsTheObjectStore)
{
    ServiceRig rig;
    rig.notifications.center->setAuthorizationStatus(platform::AuthorizationStatus::Authorized);
    // Without a schedule the notification is shown at once, so its request is read from the
    // delivered list.
    rig.schedule({ notification(3, { { "sound", "ping.wav" }, { "foreground", true }, { "badge", 2 }, { "actionTypeId", "CHAT" } }) });
    auto delivered = rig.delivered();
    ASSERT_EQ(delivered.size(), 1u);
    // The record shows the stored object's attachments as they were passed.
    auto stored = *rig.service().objectStore().get("3");
    // The call passed no attachments, so these can reach the record only from the store.
    stored.set("attachments", Array { Object { { "id", "a" }, { "url", "file:///x.png" } } });
    rig.service().objectStore().put("3", stored);
    EXPECT_EQ(json::serialize(rig.service().fullRecord(delivered[0].request)),
        R"({"id":3,"title":"Title 3","body":"Body","schedule":{},"sound":"ping.wav","actionTypeId":"CHAT",)"
        R"("attachments":[{"id":"a","url":"file:///x.png"}],"badge":2,"foreground":true})");
    // Not in the store (scheduled by other code, or before a restart).
    EXPECT_EQ(json::serialize(rig.service().fullRecord(request("other"))),
        R"({"id":-1,"title":"T","body":"B","sound":"","actionTypeId":"","attachments":[]})");
}

} // namespace
} // namespace calvento::testing
