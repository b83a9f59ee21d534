/*
 * Checks the in-memory cookie store by setting cookies as if received from one URL and asking
 * which go to another. Comparing the joined header fixes both the choice and the order. Time comes
 * from a virtual clock, so expiry needs no waiting.
 */
#include "platform/net/MemoryCookieStore.h"
#include "ports/testing/VirtualClock.h"

#include <gtest/gtest.h>

using namespace calvento;
using namespace calvento::platform;

TEST(MemoryCookieStoreTest, MatchesHostDomainPathAndSecurity)
{
    auto clock = std::make_shared<calvento::testing::VirtualClock>();
    MemoryCookieStore store(clock);
    // Without a Path, plain gets the page's folder, /docs. The entries with a foreign domain or
    // without a name are dropped.
    store.setCookies("http://www.example.com/docs/page",
        { "plain=1", "scoped=2; Path=/docs", "wide=3; Domain=.example.com; Path=/", "safe=4; Secure; Path=/",
            "foreign=5; Domain=other.org", "nameless", "=6" });
    store.setCookies("https://www.example.com/", { "safe=4; Secure; Path=/" });

    struct Case {
        const char* url;
        std::string header;
    };
    // Matches end at a boundary: /docsx is not below /docs, and badexample.com is not a subdomain
    // of example.com.
    Case cases[] = {
        { "http://www.example.com/docs/x", "plain=1; scoped=2; wide=3" },
        { "http://www.example.com/docsx", "wide=3" },
        { "https://www.example.com/docs/x", "plain=1; scoped=2; wide=3; safe=4" },
        { "http://api.example.com/docs/x", "wide=3" },
        { "http://example.com/", "wide=3" },
        { "http://badexample.com/", "" },
        { "http://other.org/", "" },
    };
    for (auto& c : cases)
        EXPECT_EQ(cookieHeader(store.cookiesFor(c.url)), c.header) << c.url;
}

TEST(MemoryCookieStoreTest, ReplacesAndExpiresAgainstTheClock)
{
    auto clock = std::make_shared<calvento::testing::VirtualClock>(Date::fromSeconds(1798761600)); // 2027-01-01
    MemoryCookieStore store(clock);
    const std::string url = "http://127.0.0.1/";
    store.setCookies(url, { "a=1", "b=1; Max-Age=60", "c=1; Expires=Fri, 01 Jan 2027 00:10:00 GMT" });
    store.setCookies(url, { "a=2" });
    // A replaced cookie moves to the end.
    EXPECT_EQ(cookieHeader(store.cookiesFor(url)), "b=1; c=1; a=2");
    clock->advance(std::chrono::minutes(2));
    EXPECT_EQ(cookieHeader(store.cookiesFor(url)), "c=1; a=2");
    // Twelve minutes in all, past the Expires time at ten.
    clock->advance(std::chrono::minutes(10));
    EXPECT_EQ(cookieHeader(store.cookiesFor(url)), "a=2");
    store.setCookies(url, { "a=gone; Max-Age=0" });
    EXPECT_EQ(cookieHeader(store.cookiesFor(url)), "");
}
