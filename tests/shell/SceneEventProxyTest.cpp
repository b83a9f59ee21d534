// The bridge's scene-event proxy: connection options, URL contexts and user
// activities become the open-URL record's entries and events.

#include "bridge/SceneEventProxy.h"
#include "ports/testing/MemoryViews.h"

#include <gtest/gtest.h>

namespace calvento {
namespace {

// Builds a proxy on a real open-URL record and a real event bus. An observer copies what is posted
// into posted, while the record keeps the last URL, so a test can check the event and the stored
// state separately.
class SceneEventProxyTest : public ::testing::Test {
protected:
    SceneEventProxyTest()
    {
        // Links of both kinds land in the one vector, in posting order, so its size counts them
        // together and a test tells them apart by name.
        for (auto name : { kBridgeOpenUrlNotification, kBridgeOpenUniversalLinkNotification })
            events.addObserver(std::string(name), nullptr, nullptr,
                [this](const platform::BusEvent& n) { posted.push_back(n); });
    }

    // The declaration order matters: the record is built on the bus and the proxy on the record,
    // so each must exist before the next.
    platform::EventBus events;
    OpenUrlRecord record { events };
    SceneEventProxy proxy { record };
    testing::MemoryWindowScene scene;
    platform::SceneSession session;
    std::vector<platform::BusEvent> posted;
};

TEST_F(SceneEventProxyTest, AConnectionWithoutUrlsPostsNothing)
{
    proxy.connect(scene, session, {});
    EXPECT_TRUE(posted.empty());
    EXPECT_FALSE(record.lastUrl());
}

TEST_F(SceneEventProxyTest, ALaunchUrlIsRecordedAndPostedWithItsOptions)
{
    platform::ConnectionOptions options;
    // The inner pair is the source application and the open-in-place flag; both are expected back
    // under their own keys in the posted options.
    options.urlContexts.push_back({ "calvento://launch?x=1", { std::string("org.example.mail"), true } });
    proxy.connect(scene, session, options);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].name, kBridgeOpenUrlNotification);
    ASSERT_TRUE(posted[0].object);
    auto* dict = posted[0].object->asObject();
    ASSERT_NE(dict, nullptr);
    EXPECT_EQ(dict->getString("url", ""), "calvento://launch?x=1");
    auto* opts = dict->getObject("options");
    ASSERT_NE(opts, nullptr);
    EXPECT_EQ(opts->getString(kOpenUrlOptionSourceApplication, ""), "org.example.mail");
    EXPECT_EQ(opts->getBool(kOpenUrlOptionOpenInPlace), true);
    EXPECT_EQ(record.lastUrl(), "calvento://launch?x=1");
}

TEST_F(SceneEventProxyTest, UrlContextsWithoutOptionsCarryAnEmptyOptionsDictionary)
{
    // Two contexts in one call give two events, and the record ends with the second URL because
    // the later one replaces the earlier.
    proxy.openUrlContexts(scene, { { "calvento://a", {} }, { "calvento://b", {} } });
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(record.lastUrl(), "calvento://b");
    auto* opts = posted[0].object->asObject()->getObject("options");
    ASSERT_NE(opts, nullptr);
    EXPECT_TRUE(opts->empty());
}

TEST_F(SceneEventProxyTest, OnlyBrowsingWebActivitiesWithAUrlAreUniversalLinks)
{
    struct Case {
        const char* name;
        platform::UserActivity activity;
        bool posts;
    };
    Case cases[] = {
        { "browsing web", { std::string(platform::kUserActivityTypeBrowsingWeb), "https://calvento.app/a" }, true },
        { "browsing web without a URL", { std::string(platform::kUserActivityTypeBrowsingWeb), std::nullopt }, false },
        { "another activity type", { "app.calvento.compose", "https://calvento.app/b" }, false },
    };
    // The vector is cleared for each row but the record is not, so what the first row stored has
    // to survive the other two.
    for (auto& c : cases) {
        posted.clear();
        proxy.continueUserActivity(scene, c.activity);
        ASSERT_EQ(posted.size(), c.posts ? 1u : 0u) << c.name;
        if (c.posts) {
            EXPECT_EQ(posted[0].name, kBridgeOpenUniversalLinkNotification) << c.name;
            // The URL is dereferenced just in rows that post, and the one such row has a URL.
            EXPECT_EQ(posted[0].object->asObject()->getString("url", ""), *c.activity.webpageUrl) << c.name;
        }
    }
    // Still the first row's URL: the activity of another type carried a URL ending in /b, and it
    // was not recorded.
    EXPECT_EQ(record.lastUrl(), "https://calvento.app/a");
}

TEST_F(SceneEventProxyTest, AConnectionWithAUniversalLinkPostsIt)
{
    platform::ConnectionOptions options;
    options.userActivities.push_back({ std::string(platform::kUserActivityTypeBrowsingWeb), "https://calvento.app/start" });
    // The options hold an activity and no URL context, so the single event can come from the
    // activity alone.
    proxy.connect(scene, session, options);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].name, kBridgeOpenUniversalLinkNotification);
    EXPECT_EQ(record.lastUrl(), "https://calvento.app/start");
}

} // namespace
} // namespace calvento
