#include "ports/gtk/AppScheme.h"

#include "base/Json.h"

#include <gtest/gtest.h>

#include <regex>

namespace calvento::gtk {
namespace {

// The content rules that keep container files from other frames: which
// frame addresses each rule names, read as WebKit reads them (an ECMAScript
// subset), and that the application's own frames are let through again.
TEST(AppScheme, FrameRulesBlockOtherFramesAndLetTheApplicationsOwnThrough)
{
    struct Case {
        const char* origin;
        const char* frame;
        bool blocked;
    } cases[] = {
        { "app://localhost", "http://127.0.0.1:8000/foreign.html", true },
        { "app://localhost", "https://example.com/", true },
        { "app://localhost", "about:blank", true },
        { "app://localhost", "about:srcdoc", true },
        { "app://localhost", "data:text/html,x", true },
        { "app://localhost", "blob:http://127.0.0.1:8000/1234", true },
        { "app://localhost", "blob:app://localhost/1234", false },
        { "app://localhost", "app://localhost/index.html", false },
        { "app://localhost", "app://files/Documents/a.html", false },
        { "http://127.0.0.1:5173", "http://127.0.0.1:5173/", false },
        { "http://127.0.0.1:5173", "http://127.0.0.1:5173/deep/route", false },
        { "http://127.0.0.1:5173", "http://127.0.0.1:5174/", true },
        { "http://127.0.0.1:5173", "http://127.0.0.105173/", true },
        { "http://[::1]:3000", "http://[::1]:3000/", false },
        { "http://[::1]:3000", "http://[::2]:3000/", true },
    };
    for (auto& c : cases) {
        auto rules = json::parse(AppScheme::frameRules(c.origin));
        ASSERT_TRUE(rules.ok()) << c.origin;
        auto* list = rules.value().asArray();
        ASSERT_TRUE(list && list->size() == 2) << c.origin;
        bool blocked = false;
        for (auto& rule : *list) {
            auto* trigger = rule.asObject()->getObject("trigger");
            ASSERT_TRUE(trigger) << c.origin;
            EXPECT_TRUE(std::regex_search("app://files/Documents/x.svg", std::regex(std::string(*trigger->getString("url-filter")))));
            EXPECT_FALSE(std::regex_search("app://localhost/x.svg", std::regex(std::string(*trigger->getString("url-filter")))));
            bool matches = false;
            for (auto& pattern : *trigger->getArray("if-frame-url"))
                matches = matches || std::regex_search(c.frame, std::regex(std::string(*pattern.asString())));
            if (!matches)
                continue;
            auto type = rule.asObject()->getObject("action")->getString("type");
            blocked = type == "block" ? true : type == "ignore-previous-rules" ? false : blocked;
        }
        EXPECT_EQ(blocked, c.blocked) << c.origin << " in " << c.frame;
    }
}

TEST(AppScheme, ContainerScriptsAreText)
{
    EXPECT_EQ(AppScheme::containerMimeType("x.js"), "text/plain");
    EXPECT_EQ(AppScheme::containerMimeType("x.MJS"), "text/plain");
    EXPECT_EQ(AppScheme::containerMimeType("x.svg"), "image/svg+xml");
    EXPECT_EQ(AppScheme::mimeType("x.js"), "text/javascript");
}

} // namespace
} // namespace calvento::gtk
