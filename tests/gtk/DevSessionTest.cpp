#include "ports/glib/DevSession.h"

#include <gtest/gtest.h>

namespace calvento::glib {
namespace {

TEST(DevSession, OnlyLoopbackDevServersAreAccepted)
{
    struct Case {
        const char* url;
        const char* origin; // nullptr: refused
    } cases[] = {
        { "http://127.0.0.1:5173/", "http://127.0.0.1:5173" },
        { "http://127.0.0.1:5173", "http://127.0.0.1:5173" },
        { "https://127.0.0.1:8443/app/index.html?x=1", "https://127.0.0.1:8443" },
        { "http://LOCALHOST:3000/", "http://localhost:3000" },
        { "http://127.1.2.3:3000/", "http://127.1.2.3:3000" },
        { "http://[::1]:3000/", "http://[::1]:3000" },
        // The page's origin has no default port, so neither may this one.
        { "http://127.0.0.1:80/", "http://127.0.0.1" },
        { "http://127.0.0.1/", "http://127.0.0.1" },
        { "http://example.com:5173/", nullptr },
        { "http://10.0.0.1:5173/", nullptr },
        { "http://localhost.example.com:5173/", nullptr },
        { "http://user:secret@127.0.0.1:5173/", nullptr },
        { "ftp://127.0.0.1:5173/", nullptr },
        { "file:///srv/app/index.html", nullptr },
        { "app://localhost/", nullptr },
        { "not a url", nullptr },
    };
    for (auto& c : cases) {
        auto origin = devServerOrigin(c.url);
        if (c.origin) {
            ASSERT_TRUE(origin.ok()) << c.url << ": " << origin.error().description;
            EXPECT_EQ(*origin, c.origin) << c.url;
        } else {
            EXPECT_FALSE(origin.ok()) << c.url << " was accepted as " << *origin;
        }
    }
}

TEST(DevSession, AHostThatIsNotThisMachineIsRefusedAsNotLoopback)
{
    for (auto url : { "http://localhost%00.evil.com:5173/", "http://localhost%2eevil.com:5173/",
             "http://127.0.0.1%2f@evil.com:5173/", "http://%6cocalhost:5173/", "http://example.com:5173/",
             "http://[fe80::1%25lo]:5173/" }) {
        auto origin = devServerOrigin(url);
        ASSERT_FALSE(origin.ok()) << url << " was accepted as " << *origin;
        EXPECT_NE(origin.error().description.find("not a loopback URL"), std::string::npos)
            << url << ": " << origin.error().description;
    }
}

} // namespace
} // namespace calvento::glib
