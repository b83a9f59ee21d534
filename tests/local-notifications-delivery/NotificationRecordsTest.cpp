// The notification records the queries answer with: the basic record of
// "getPending" and the full record of "getAll" and
// "getDeliveredNotifications", read through the service's methods only.

#include "DeliveryFixture.h"
#include "services/local-notifications/NotificationRecords.h"

using namespace calvento;
using namespace calvento::testing;
using namespace std::chrono_literals;

namespace {

// Covers records of notifications the service scheduled itself and of requests it knows nothing
// about. The helpers talk to the center directly and then run the harness to idle, so a following
// query sees their effect.
struct RecordsTest : DeliveryFixture {
    void SetUp() override
    {
        start();
        notifications.center->setAuthorizationStatus(platform::AuthorizationStatus::Authorized);
    }

    // A request handed to the center by other code than the service, so
    // that the service keeps no object for it. Pending for an hour unless
    // `delivered`.
    void addFromElsewhere(std::string identifier, bool delivered = false)
    {
        platform::NotificationContent content;
        content.title = "T";
        content.body = "B";
        // A request without a trigger is delivered at once; one with 3600 seconds stays pending,
        // as the tests do not move the clock.
        std::optional<platform::NotificationTrigger> trigger;
        if (!delivered)
            trigger = platform::TimeIntervalTrigger { 3600, false };
        notifications.center->add({ std::move(identifier), content, trigger });
        harness.runUntilIdle();
    }
    // Empties the center's two lists without going through the service, so a test can go on with a
    // single new record.
    void clear()
    {
        notifications.center->removeAllPendingNotificationRequests();
        notifications.center->removeAllDeliveredNotifications();
        harness.runUntilIdle();
    }
    std::string onlyRecord(std::string method)
    {
        auto result = resolved(std::move(method));
        auto* list = result.getArray("notifications");
        // A wrong count comes back as text that cannot equal an expected record, so the caller's
        // comparison fails and prints the whole result.
        if (!list || list->size() != 1)
            return "not one record: " + json::serialize(Value(result));
        return json::serialize(list->at(0));
    }
};

// "getPending" writes its records' text directly; the text is the basic
// record's, whatever the request holds.
TEST(BasicRecordText, IsTheBasicRecordSerialized)
{
    // The date has 123 milliseconds, so its whole-second text and its full text differ and a
    // mix-up between the two writers would show.
    auto at = Date::fromMillis(1798761600123);
    auto request = [](std::string identifier, Object userInfo) {
        platform::NotificationRequest r;
        r.identifier = std::move(identifier);
        // Quotes, a two-byte UTF-8 character and a line break put the escaping of the direct
        // writer to the test as well.
        r.content.title = "T \"quoted\" \xC3\xA9";
        r.content.body = "line\nbreak";
        r.content.userInfo = std::move(userInfo);
        return r;
    };
    // Besides plain records, the cases hold an identifier that is no number, a schedule that is a
    // string, an extra that is an array or null, and a key that belongs to neither.
    const std::vector<platform::NotificationRequest> cases = {
        request("1", {}),
        request("-12", Object { { "cap_schedule", Object {} } }),
        request("x", Object { { "cap_schedule", Object { { "at", at }, { "other", at }, { "repeats", true } } },
                         { "cap_extra", Object { { "when", at }, { "nested", Object { { "d", at } } }, { "n", 1.5 } } } }),
        request("7", Object { { "cap_schedule", "not an object" }, { "cap_extra", Array { at, 3 } } }),
        request("8", Object { { "cap_extra", nullptr }, { "other", 1 } }),
    };
    for (auto& r : cases) {
        // The writer appends, so the text has to be new for each request.
        std::string text;
        local_notifications::appendBasicRecordJson(text, r);
        EXPECT_EQ(text, json::serialize(Value(local_notifications::basicRecord(r)))) << r.identifier;
    }
}

TEST_F(RecordsTest, IdentifiersAreReadAsSigned64BitNumbers)
{
    struct Case {
        const char* identifier;
        int64_t id;
    };
    // The limits are exact: 9223372036854775807 is read, and one more gives -1, as does one below
    // the minimum. The whole identifier must be a number, so "1.5", " 1" and "1e3" give -1 rather
    // than 1, while a plus sign and leading zeros are accepted.
    const Case cases[] = {
        { "42", 42 }, { "-7", -7 }, { "+5", 5 }, { "007", 7 }, { "9223372036854775807", INT64_MAX },
        { "-9223372036854775808", INT64_MIN }, { "9223372036854775808", -1 }, { "-9223372036854775809", -1 },
        { "reminder", -1 }, { "-", -1 }, { "1.5", -1 }, { " 1", -1 }, { "1e3", -1 }, { "0x10", -1 },
    };
    for (auto& c : cases) {
        addFromElsewhere(c.identifier);
        auto result = resolved("getPending");
        auto* list = result.getArray("notifications");
        ASSERT_TRUE(list && list->size() == 1) << c.identifier;
        EXPECT_EQ(list->at(0).asObject()->getInt("id"), c.id) << c.identifier;
        // Without this the next identifier would be the second record in the list and the size
        // check would fail.
        clear();
    }
}

TEST_F(RecordsTest, TopLevelDatesOfExtraAndTheScheduleBecomeWholeSecondText)
{
    // The added 250 ms are the part that whole-second text leaves out and full text keeps.
    auto when = Date { harness.clock->now().time + 1h + 250ms };
    // `schedule` is passed before `extra`, yet the record is expected with `extra` first; the
    // comparison is on text, so the order of keys counts.
    schedule({ note(1,
        { { "schedule", Object { { "at", when }, { "repeats", true } } },
            { "extra", Object { { "when", when }, { "nested", Object { { "d", when } } }, { "n", 1 } } } }) });
    // A nested date is sent as a date, with its milliseconds.
    EXPECT_EQ(onlyRecord("getPending"),
        R"({"id":1,"title":"Title 1","body":"Body 1","extra":{"when":")" + when.toIsoStringWholeSeconds()
            + R"(","nested":{"d":")" + when.toIsoString() + R"("},"n":1},"schedule":{"at":")"
            + when.toIsoStringWholeSeconds() + R"(","repeats":true}})");
}

TEST_F(RecordsTest, ExtraOfAnotherTypeIsReturnedUnchangedAndMissingKeysAreLeftOut)
{
    schedule({ note(1, { { "extra", "text" }, { "schedule", Object { { "at", Date { harness.clock->now().time + 1h } } } } }) });
    auto result = resolved("getPending");
    ASSERT_EQ(result.getArray("notifications")->size(), 1u);
    EXPECT_EQ(result.getArray("notifications")->at(0).asObject()->getString("extra", "?"), "text");
    clear();
    addFromElsewhere("x");
    // The identifier "x" gives -1, and with no user info there is neither an `extra` nor a
    // `schedule` key, not even an empty one.
    EXPECT_EQ(onlyRecord("getPending"), R"({"id":-1,"title":"T","body":"B"})");
}

TEST_F(RecordsTest, FullRecordShowsTheObjectAsPassedOrTheDefaults)
{
    writeFile("bundle/public/img/cat.png");
    // Without a schedule the notification is delivered at once. Its record still has an empty
    // `schedule` object, which the record of a request from elsewhere below does not.
    schedule({ note(3,
        { { "sound", "ping.wav" }, { "foreground", true }, { "badge", 2 }, { "actionTypeId", "CHAT" },
            { "attachments", Array { Object { { "id", "a" }, { "url", "app://localhost/img/cat.png" } } } } }) });
    EXPECT_EQ(onlyRecord("getDeliveredNotifications"),
        R"({"id":3,"title":"Title 3","body":"Body 3","schedule":{},"sound":"ping.wav","actionTypeId":"CHAT",)"
        R"("attachments":[{"id":"a","url":"app://localhost/img/cat.png"}],"badge":2,"foreground":true})");
    clear();
    // No object of the service's own (other code, or scheduled before a
    // restart): the defaults.
    const char* defaults = R"({"id":-1,"title":"T","body":"B","sound":"","actionTypeId":"","attachments":[]})";
    // The sound, action type and attachments have empty defaults, while `badge` and `foreground`
    // are left out. The same text is expected from both queries.
    addFromElsewhere("other", true);
    EXPECT_EQ(onlyRecord("getDeliveredNotifications"), defaults);
    EXPECT_EQ(onlyRecord("getAll"), defaults);
}

} // namespace
