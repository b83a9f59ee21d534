// What a bundle's configuration and Info.plist mistakes say: a malformed file
// names its path once with the line and column of the fault; an unknown
// top-level key or plugin, or a value of the wrong type, is one warning line
// that names what was meant.

#include "bridge/PluginConfig.h"
#include "platform/Bundle.h"
#include "ports/testing/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace calvento;

namespace {

// The order matters, because a warning about an unknown plugin lists these names in the order
// given here. Only LocalNotifications declares a key with a type, so the type check on plugin keys
// has just that one to work on.
const std::vector<PluginSchema> kServices {
    { "App", {} },
    { "Browser", {} },
    { "Share", {} },
    { "Filesystem", {} },
    { "LocalNotifications", { { "presentationOptions", ConfigType::StringArray } } },
};

using calvento::testing::TempFolder;

} // namespace

TEST(PluginConfig, MistakesThatLeaveItReadableAreOneWarningEach)
{
    struct Case {
        const char* name;
        const char* json;
        // The complete list in the order reported; an extra, missing or reordered line fails the
        // case.
        std::vector<std::string> warnings;
    };
    // A suggestion replaces the list of known names: "Shar" is told only about "Share", whereas
    // "SplashScreen", with nothing near it, gets the whole list. An unknown key inside a known
    // plugin, such as "smallIcon", gives no warning, because the same file may serve other
    // platforms.
    const Case cases[] = {
        { "a clean file", R"({"webInspector": true, "plugins": {"LocalNotifications": {"presentationOptions": ["banner"]}}})",
            {} },
        { "a misspelt top-level key", R"({"plugin": {}})",
            { R"(unknown key "plugin" (did you mean "plugins"?); it is ignored)" } },
        { "webInspecter", R"({"webInspecter": true})",
            { R"(unknown key "webInspecter" (did you mean "webInspector"?); it is ignored)" } },
        { "a key nothing is near", R"({"server": {"url": "x"}})",
            { R"(unknown key "server"; it is ignored (known: "plugins", "webInspector"))" } },
        { "a transposed plugin name", R"({"plugins": {"Fileystem": {}}})",
            { R"(unknown plugin "Fileystem" (did you mean "Filesystem"?); it is ignored)" } },
        { "a plugin in the wrong case", R"({"plugins": {"localNotifications": {}}})",
            { R"(unknown plugin "localNotifications" (did you mean "LocalNotifications"?); it is ignored)" } },
        { "a plugin of another platform", R"({"plugins": {"SplashScreen": {}}})",
            { R"(unknown plugin "SplashScreen"; it is ignored (known: "App", "Browser", "Share", "Filesystem", "LocalNotifications"))" } },
        { "webInspector as text", R"({"webInspector": "yes"})",
            { R"("webInspector" should be a boolean (true or false); it is ignored)" } },
        { "a plugin section that is no object", R"({"plugins": {"Browser": true}})",
            { R"("plugins.Browser" should be an object; it is ignored)" } },
        { "a key of the wrong type", R"({"plugins": {"LocalNotifications": {"presentationOptions": "banner"}}})",
            { R"("plugins.LocalNotifications.presentationOptions" should be an array of strings; it is ignored)" } },
        { "keys of other platforms are left alone", R"({"plugins": {"LocalNotifications": {"smallIcon": "ic"}}})", {} },
        { "one line per mistake, in order", R"({"plugin": {}, "webInspector": 1, "plugins": {"Shar": {}}})",
            { R"(unknown key "plugin" (did you mean "plugins"?); it is ignored)",
                R"("webInspector" should be a boolean (true or false); it is ignored)",
                R"(unknown plugin "Shar" (did you mean "Share"?); it is ignored)" } },
    };
    for (auto& c : cases) {
        // Each of these mistakes must still parse, since the affected entry is merely ignored.
        auto config = PluginConfig::parse(c.json);
        ASSERT_TRUE(config.ok()) << c.name << ": " << config.error().description;
        // The schemas come in only at this point; parsing succeeds without knowing which plugins
        // exist.
        EXPECT_EQ(config->warnings(kServices), c.warnings) << c.name;
    }
}

TEST(PluginConfig, AMalformedFileNamesItsPathOnceWithLineColumnAndReason)
{
    TempFolder folder;
    struct Case {
        const char* name;
        const char* json;
        std::string where; // after "<path>:"
    };
    // Columns start at 1 and count characters: in {"é": tru} the bad word is at column 7, where
    // counting bytes would give 8. For a text that ends early the column is one past the end, so
    // the 13 characters of the cut-off file give 14. A "plugins" that is no object fails the whole
    // load, while a single plugin section of the wrong type only earns a warning.
    const Case cases[] = {
        { "a missing comma", "{\n  \"webInspector\": true\n  \"plugins\": {}\n}\n", "3:3: expected , or }" },
        { "a trailing comma", "{\n  \"plugins\": {\n    \"App\": {},\n  }\n}\n", "4:3: expected a key" },
        { "a string that runs into the next line", "{\"plugins\": {\"App\n", "1:18: control character in a string" },
        { "the column counts characters", "{\"é\": tru}", "1:7: unexpected character" },
        { "a cut-off file", "{\"plugins\": {", "1:14: the text ends early: expected a key" },
        { "an empty file", "", "1:1: the text ends early" },
        { "an array at the top", "[]", "1:1: the top level must be an object" },
        { "plugins that is no object", "{\"plugins\": []}", "\"plugins\" must be an object" },
    };
    for (auto& c : cases) {
        // The same file is rewritten for each case, so the path in front of the expected text
        // stays the same throughout.
        auto file = folder.write("calvento.config.json", c.json);
        auto config = PluginConfig::load(file);
        ASSERT_FALSE(config.ok()) << c.name;
        EXPECT_EQ(config.error().description, file.string() + ":" + c.where) << c.name;
    }
    // A bundle may come without a configuration file; only one that is present and malformed is an
    // error.
    EXPECT_TRUE(PluginConfig::load(folder.path / "absent.json").ok());
}

TEST(PluginConfig, NearestNameIsOnlyASlipAway)
{
    // Letter case is forgiven along with a small slip: "webinspektor" differs from "webInspector"
    // in a capital and in one letter and is still matched. An empty name is near nothing.
    const std::vector<std::string_view> known { "plugins", "webInspector" };
    EXPECT_EQ(nearestName("plugin", known), "plugins");
    EXPECT_EQ(nearestName("WebInspector", known), "webInspector");
    EXPECT_EQ(nearestName("webinspektor", known), "webInspector");
    EXPECT_EQ(nearestName("plugins", known), std::nullopt); // not a slip: the name itself
    EXPECT_EQ(nearestName("server", known), std::nullopt);
    EXPECT_EQ(nearestName("", known), std::nullopt);
}

TEST(BundleInfo, AMalformedInfoPlistNamesItsPathLineColumnAndReason)
{
    TempFolder folder;
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                             "<plist version=\"1.0\">\n<dict>\n";
    struct Case {
        const char* name;
        std::string text;
        std::string problem; // after "<path>:", or "" for none
        std::vector<std::string> warnings;
    };
    // In the mistyped tag the position is just past the fault: two spaces, an 8-character tag, 15
    // characters of text and the 8-character closing tag make 33, hence column 34. The array at
    // the top has no position, so its problem starts with a space. "SomethingElse" is an integer
    // and gives no warning, because only known keys are checked for their type.
    const Case cases[] = {
        { "well formed", head + "  <key>CFBundleIdentifier</key>\n  <string>org.example.app</string>\n</dict>\n</plist>\n", "",
            {} },
        { "a mistyped closing tag", head + "  <key>CFBundleIdentifier</key>\n  <string>org.example.app</strin>\n</dict>\n</plist>\n",
            "6:34: Opening and ending tag mismatch: string line 6 and strin", {} },
        { "an element plists do not have", head + "  <key>CFBundleVersion</key>\n  <number>1</number>\n</dict>\n</plist>\n",
            "6:3: <number> is no property list element", {} },
        { "cut off", head + "  <key>CFBundleIdentifier</key>\n", "6:1: Premature end of data in tag dict line 4",
            {} },
        { "not a dictionary at the top", "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><array/></plist>\n",
            " the top level must be a dictionary (<dict>)", {} },
        { "known keys of the wrong type",
            head + "  <key>CFBundleIdentifier</key><integer>7</integer>\n"
                   "  <key>CFBundleURLTypes</key><array><dict><key>CFBundleURLSchemes</key><string>x</string></dict></array>\n"
                   "  <key>SomethingElse</key><integer>1</integer>\n</dict>\n</plist>\n",
            "",
            { R"("CFBundleIdentifier" should be a string (<string>); it is ignored)",
                R"("CFBundleURLTypes" should be an array of dictionaries whose CFBundleURLSchemes is an array of strings; it is ignored)" } },
    };
    for (auto& c : cases) {
        auto file = folder.write("Info.plist", c.text);
        // The bundle is opened anew for each case, after the file has been rewritten.
        auto bundle = platform::Bundle::open(folder.path, {});
        // Opening succeeds even with a broken Info.plist; the fault is reported separately through
        // infoProblem().
        ASSERT_TRUE(bundle.ok()) << c.name;
        if (c.problem.empty()) {
            // Values of the wrong type leave the dictionary available and only add warnings,
            // whereas malformed text leaves no dictionary at all.
            EXPECT_TRUE((*bundle)->infoDictionary().has_value()) << c.name << ": " << (*bundle)->infoProblem().value_or("");
            EXPECT_EQ((*bundle)->infoWarnings(), c.warnings) << c.name;
        } else {
            EXPECT_FALSE((*bundle)->infoDictionary().has_value()) << c.name;
            EXPECT_EQ((*bundle)->infoProblem().value_or(""), file.string() + ":" + c.problem) << c.name;
        }
    }
}
