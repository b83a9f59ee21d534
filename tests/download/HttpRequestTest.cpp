/*
 * Checks how HttpRequestBuilder and the request it builds turn JSON values into a URL, method,
 * headers, timeout and body. The builder takes the URL first and refuses what is not a web URL,
 * then takes parameters and a method. build() gives the request on which headers, timeout and body
 * are set. No server is needed: the tests read the outcome from urlRequest().
 */
#include "bridge/HttpRequest.h"
#include "platform/net/Url.h"

#include <gtest/gtest.h>

using namespace calvento;

TEST(HttpRequestTest, EscapesAWholeUrlKeepingItsStructure)
{
    // '?', '=' and '&' keep their meaning, while '#' is escaped to %23 and so starts no fragment.
    EXPECT_EQ(platform::Url::encodeQuery("http://h/a b/ü?x=1&y=[2]#f"), "http://h/a%20b/%C3%BC?x=1&y=%5B2%5D%23f");
}

TEST(HttpRequestTest, BuilderRefusesWhatIsNotAWebUrl)
{
    for (const char* text : { "", "a b", "relative/path", "file:///etc/passwd", "ftp://h/x", "javascript:alert(1)", "http:no-host" }) {
        HttpRequestBuilder builder;
        auto set = builder.setUrl(text);
        ASSERT_FALSE(set) << text;
        EXPECT_EQ(set.error().description, "The URL is not valid.") << text;
    }
    HttpRequestBuilder builder;
    EXPECT_TRUE(builder.setUrl("HTTPS://example.com/x"));
}

TEST(HttpRequestTest, ParametersGoBeforeTheFragmentEncodedOrAsGiven)
{
    struct Case {
        const char* url;
        ParamEncoding encoding;
        const char* expected;
    };
    // An array repeats its key for each element, and an object becomes one value holding its JSON
    // text.
    Object params { { "a", "x y" }, { "b", Array { 1, false, nullptr } }, { "c", Object { { "k", 1 } } } };
    Case cases[] = {
        { "http://h/p", ParamEncoding::PercentEncode, "http://h/p?a=x%20y&b=1&b=false&b=null&c=%7B%22k%22:1%7D" },
        { "http://h/p?z=0#top", ParamEncoding::PercentEncode, "http://h/p?z=0&a=x%20y&b=1&b=false&b=null&c=%7B%22k%22:1%7D#top" },
        { "http://h/p?", ParamEncoding::AsGiven, "http://h/p?a=x y&b=1&b=false&b=null&c={\"k\":1}" },
    };
    for (auto& c : cases) {
        HttpRequestBuilder builder;
        ASSERT_TRUE(builder.setUrl(c.url)) << c.url;
        builder.setUrlParams(params, c.encoding);
        EXPECT_EQ(builder.build().urlRequest().url, c.expected) << c.url;
    }
}

TEST(HttpRequestTest, HeadersTimeoutAndBody)
{
    HttpRequestBuilder builder;
    ASSERT_TRUE(builder.setUrl("http://h/"));
    builder.setMethod("PATCH");
    auto request = builder.build();
    // "x-n" replaces the value of "X-N", whose spelling and place stay. The value with a line
    // break and the name with a blank are dropped.
    request.setHeaders(Object { { "X-N", 2 }, { "X-List", Array { "a", 1 } }, { "X-Evil", "v\r\nInjected: 1" }, { "Bad Name", "v" },
        { "x-n", "3" } });
    EXPECT_EQ(request.urlRequest().method, "PATCH");
    EXPECT_EQ(request.urlRequest().headers, (platform::HeaderList { { "X-N", "3" }, { "X-List", "a, 1" } }));

    struct Timeout {
        double seconds;
        int64_t millis;
    };
    // A negative time gives 600000 ms, and a huge one is capped at 86400000 ms, one day.
    for (auto [seconds, millis] : { Timeout { 5, 5000 }, Timeout { 0.25, 250 }, Timeout { -1, 600000 }, Timeout { 1e12, 86400000 } }) {
        request.setTimeout(seconds);
        EXPECT_EQ(request.urlRequest().timeout.count(), millis) << seconds;
    }

    request.setBody(Value(Array { 1, "two" }));
    EXPECT_EQ(request.urlRequest().body, R"([1,"two"])");
    EXPECT_FALSE(request.hasHeader("Content-Type"));
    request.setBody(Value("raw"), std::string("text/plain"));
    EXPECT_EQ(request.urlRequest().body, "raw");
    EXPECT_TRUE(request.hasHeader("content-type"));
}
