/*
 * Runs the App service inside a bridge harness and compares its answers and events with exact JSON
 * text. A test writes a bundle folder to disk when it needs one, registers the service, and then
 * calls methods, moves the fake application between states or posts notifications on the bus. Work
 * the service posts to the main queue waits until the harness runs that queue, so several tests
 * look both before and after running it. State changes with no listener are lost, while opened
 * URLs are kept for the first listener. Service teardown and the shell's registration order are
 * covered at the end.
 */
#include "App/RegisterServices.h"
#include "bridge/OpenUrlRecord.h"
#include "base/Json.h"
#include "platform/Languages.h"
#include "ports/testing/BridgeHarness.h"
#include "ports/testing/NotificationTesting.h"
#include "ports/testing/TestingPresenter.h"
#include "services/app/AppService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <thread>
#include <unistd.h>

using namespace calvento;
using calvento::testing::BridgeHarness;
using calvento::testing::EventRecord;

namespace {

// A bundle folder in the temporary directory, removed with the object.
class TempBundle {
public:
    // The process id separates test programs running at once, and the counter separates objects
    // within one program, so two bundles never share a folder that one of them would delete under
    // the other.
    TempBundle()
    {
        static std::atomic<int> counter { 0 };
        m_path = std::filesystem::temp_directory_path()
            / ("calvento-app-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(m_path);
    }
    ~TempBundle() { std::filesystem::remove_all(m_path); }
    const std::filesystem::path& path() const { return m_path; }
    // One object owns one folder. A copy would remove the same folder a second time, and possibly
    // while the other object still uses it. With copying deleted there is no move either, which is
    // why the tables below hold bundles through unique_ptr.
    TempBundle(const TempBundle&) = delete;
    TempBundle& operator=(const TempBundle&) = delete;

    // entries: key -> plist XML of the value, e.g. "<string>x</string>".
    TempBundle& info(const std::vector<std::pair<std::string, std::string>>& entries)
    {
        // Keys and values go into the XML as they are, without escaping, so a caller passes
        // complete value elements. The pair "CFBundleVersion" and "<integer>42</integer>" becomes
        // a number entry, not a string. An empty list still writes a valid, empty dictionary.
        std::string body;
        for (auto& [key, value] : entries)
            body += "<key>" + key + "</key>" + value + "\n";
        return rawInfo("<dict>\n" + body + "</dict>");
    }
    TempBundle& rawInfo(const std::string& root)
    {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before anyone opens the bundle. A second call truncates the file and replaces
        // the earlier contents.
        std::ofstream(m_path / "Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                                "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                                "<plist version=\"1.0\">\n"
                                             << root << "\n</plist>\n";
        return *this;
    }
    // A localization is represented here by nothing more than an empty folder: "pt-BR" creates
    // "pt-BR.lproj".
    TempBundle& localizations(const std::vector<std::string>& names)
    {
        for (auto& name : names)
            std::filesystem::create_directories(m_path / (name + ".lproj"));
        return *this;
    }
    // Call this after the folder has been filled. A missing or malformed Info.plist must not make
    // opening fail, since the getInfo rejection cases pass through here too. If opening does fail,
    // the expectation records it and the caller gets null.
    std::shared_ptr<platform::Bundle> open(std::vector<std::string> userLanguages = {})
    {
        auto bundle = platform::Bundle::open(m_path, std::move(userLanguages));
        EXPECT_TRUE(bundle.ok());
        return bundle.ok() ? *bundle : nullptr;
    }

private:
    std::filesystem::path m_path;
};

// Flattens events into one string so that a single comparison covers their order, number and data.
// An event without data is just its name, as in "pause;", while one with an empty object reads
// "appUrlOpen{};", so the two stay distinguishable.
std::string describe(const std::vector<EventRecord>& events)
{
    std::string out;
    for (auto& e : events) {
        out += e.event;
        if (e.data)
            out += json::serialize(*e.data);
        out += ";";
    }
    return out;
}

// Holds one harness and one empty bundle folder for each test. Tests call start() before they use
// the bridge; the table tests that need a different bundle for each case build their own harness
// instead and leave this one unstarted.
class AppServiceTest : public ::testing::Test {
protected:
    // Without a bundle of its own the service gets an empty one.
    void start(std::shared_ptr<platform::Bundle> bundle = nullptr)
    {
        auto deps = h.appDependencies(bundle ? bundle : m_emptyBundle.open());
        // The factory copies the dependencies, so it stays valid whenever the harness chooses to
        // build the service. It has to be added before the harness starts.
        h.addService("App", [deps](Bridge&) { return makeAppService(deps); });
        h.start();
    }

    void listenToAll()
    {
        for (auto event : { "appStateChange", "pause", "resume", "appUrlOpen" })
            h.listen("App", event);
    }

    // Every notification the service observes, once.
    void postEverything()
    {
        // The four lifecycle notifications go straight to the bus, without moving the application
        // object, but they carry its sender as a real state change would. The two URLs go through
        // the record, which posts the notifications itself.
        h.bus.post(platform::kApplicationDidBecomeActive, h.application.sender());
        h.bus.post(platform::kApplicationWillResignActive, h.application.sender());
        h.bus.post(platform::kApplicationDidEnterBackground, h.application.sender());
        h.bus.post(platform::kApplicationWillEnterForeground, h.application.sender());
        h.openUrls.openUrlContexts({ { "myscheme://a", Object() } });
        h.openUrls.continueUserActivity("https://calvento.example/b");
    }

    BridgeHarness h;

private:
    TempBundle m_emptyBundle;
};

} // namespace

TEST_F(AppServiceTest, MethodTableInRegistrationOrderAllPromises)
{
    start();
    // The table has to stay in a local variable, because the array pointer taken from it below
    // points into it.
    auto table = h.bridge().serviceTable();
    auto* services = table.asArray();
    ASSERT_TRUE(services && services->size() == 1);
    EXPECT_EQ(json::serialize((*services)[0]),
        R"({"name":"App","methods":[{"name":"exitApp","kind":"promise"},{"name":"getInfo","kind":"promise"},)"
        R"({"name":"getAppLanguage","kind":"promise"},{"name":"getLaunchUrl","kind":"promise"},)"
        R"({"name":"getState","kind":"promise"},{"name":"minimizeApp","kind":"promise"},)"
        R"({"name":"toggleBackButtonHandler","kind":"promise"}]})");
}

TEST_F(AppServiceTest, UnsupportedMethodsAnswerWithTheNotImplementedRejection)
{
    start();
    // The application starts out inactive. Making it active first gives the state check at the end
    // something to detect: a minimise that really happened would leave it in another state.
    h.application.didBecomeActive();
    h.runUntilIdle();
    for (auto method : { "exitApp", "minimizeApp", "toggleBackButtonHandler" }) {
        auto rec = h.callAndRun("App", method, Object { { "ignored", true } });
        ASSERT_EQ(rec->answers.size(), 1u) << method;
        EXPECT_TRUE(rec->last().isRejection()) << method;
        EXPECT_EQ(rec->last().message(), kNotImplementedMessage) << method;
        EXPECT_EQ(rec->last().code(), std::string(kNotImplementedCode)) << method;
    }
    // Neither exiting nor minimising happened.
    EXPECT_EQ(h.application.state(), platform::ApplicationState::Active);
    EXPECT_TRUE(h.events().empty());
}

// Each entry is used only if it is a string; anything else becomes an empty string without
// conversion, so the integer 42 gives "build":"" and not "42". An empty dictionary still resolves,
// with four empty strings, whereas a missing dictionary rejects, as the next test shows.
TEST_F(AppServiceTest, GetInfoReadsTheFourEntriesAsStrings)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> entries;
        const char* expected;
    };
    const std::vector<Case> cases = {
        { "complete",
            { { "CFBundleDisplayName", "<string>Calvento</string>" }, { "CFBundleIdentifier", "<string>com.calvento.app</string>" },
                { "CFBundleVersion", "<string>42</string>" }, { "CFBundleShortVersionString", "<string>1.2.3</string>" } },
            R"({"name":"Calvento","id":"com.calvento.app","build":"42","version":"1.2.3"})" },
        { "no display name (the bundle name is not used instead)",
            { { "CFBundleName", "<string>CalventoName</string>" }, { "CFBundleIdentifier", "<string>com.calvento.app</string>" },
                { "CFBundleVersion", "<string>42</string>" }, { "CFBundleShortVersionString", "<string>1.2.3</string>" } },
            R"({"name":"","id":"com.calvento.app","build":"42","version":"1.2.3"})" },
        { "entries that are not strings",
            { { "CFBundleDisplayName", "<true/>" }, { "CFBundleIdentifier", "<array><string>x</string></array>" },
                { "CFBundleVersion", "<integer>42</integer>" }, { "CFBundleShortVersionString", "<real>1.5</real>" } },
            R"({"name":"","id":"","build":"","version":""})" },
        { "empty dictionary", {}, R"({"name":"","id":"","build":"","version":""})" },
    };
    // Keeps the folders on disk until the whole table has run. Holding them by pointer also keeps
    // the reference taken in the loop valid when the vector grows.
    std::vector<std::unique_ptr<TempBundle>> folders;
    for (auto& c : cases) {
        // A service keeps the bundle it was created with, so each case needs its own harness and
        // its own service.
        BridgeHarness harness;
        auto& folder = *folders.emplace_back(std::make_unique<TempBundle>());
        folder.info(c.entries);
        auto deps = harness.appDependencies(folder.open());
        harness.addService("App", [deps](Bridge&) { return makeAppService(deps); });
        harness.start();
        auto rec = harness.callAndRun("App", "getInfo");
        ASSERT_EQ(rec->answers.size(), 1u) << c.name;
        ASSERT_NE(rec->last().resultObject(), nullptr) << c.name;
        EXPECT_EQ(json::serialize(rec->last().result), c.expected) << c.name;
    }
}

// Three ways to have no dictionary: no file, a file that does not parse, and a root of another
// type. They all end in the same rejection, which has a message but neither a code nor a cause, so
// a script cannot tell them apart.
TEST_F(AppServiceTest, GetInfoRejectsWithoutAnInformationDictionary)
{
    struct Case {
        const char* name;
        std::function<void(TempBundle&)> prepare;
    };
    const std::vector<Case> cases = {
        { "no Info.plist", [](TempBundle&) { } },
        { "Info.plist that is not a property list", [](TempBundle& b) { b.rawInfo("<not-a-plist"); } },
        { "Info.plist whose root is not a dictionary", [](TempBundle& b) { b.rawInfo("<array><string>x</string></array>"); } },
    };
    std::vector<std::unique_ptr<TempBundle>> folders;
    for (auto& c : cases) {
        BridgeHarness harness;
        auto& folder = *folders.emplace_back(std::make_unique<TempBundle>());
        c.prepare(folder);
        auto deps = harness.appDependencies(folder.open());
        harness.addService("App", [deps](Bridge&) { return makeAppService(deps); });
        harness.start();
        auto rec = harness.callAndRun("App", "getInfo");
        ASSERT_EQ(rec->answers.size(), 1u) << c.name;
        EXPECT_TRUE(rec->last().isRejection()) << c.name;
        EXPECT_EQ(rec->last().message(), "Unable to get App Info") << c.name;
        EXPECT_EQ(rec->last().code(), std::nullopt) << c.name;
        EXPECT_FALSE(rec->last().error->contains("cause")) << c.name;
    }
}

// The user's languages are tried in order against the bundle's localizations, then the development
// region, then the first localization. With LANGUAGE "it:fr:de" and folders de, en and fr, "it"
// has no folder, so "fr" wins even though LANG says German. A regional language falls back to its
// base, as de_AT does to "de". Without localizations, or with only Base, the call still resolves,
// with a null value, and the development region "en" does not fill in.
TEST_F(AppServiceTest, GetAppLanguageIsTheFirstPreferredLocalizationOrNull)
{
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        std::vector<std::string> localizations;
        std::optional<std::string> developmentRegion;
        const char* expected;
    };
    const std::vector<Case> cases = {
        { "no localizations", { { "LANG", "de_DE.UTF-8" } }, {}, "en", R"({"value":null})" },
        { "only Base", { { "LANG", "de_DE.UTF-8" } }, { "Base" }, "en", R"({"value":null})" },
        { "LANG picks its language", { { "LANG", "de_DE.UTF-8" } }, { "de", "en", "fr" }, "en", R"({"value":"de"})" },
        { "LANGUAGE goes first, in its own order", { { "LANGUAGE", "it:fr:de" }, { "LANG", "de_DE.UTF-8" } }, { "de", "en", "fr" },
            "en", R"({"value":"fr"})" },
        { "LC_ALL before LC_MESSAGES and LANG", { { "LC_ALL", "fr_FR.UTF-8" }, { "LC_MESSAGES", "de_DE" }, { "LANG", "en_US" } },
            { "de", "en", "fr" }, "en", R"({"value":"fr"})" },
        { "LC_MESSAGES before LANG", { { "LC_MESSAGES", "de_AT.UTF-8" }, { "LANG", "fr_FR" } }, { "de", "en", "fr" }, "en",
            R"({"value":"de"})" },
        { "exact region wins", { { "LANG", "pt_BR.UTF-8" } }, { "pt", "pt-BR" }, "en", R"({"value":"pt-BR"})" },
        { "LANGUAGE ignored under the C locale", { { "LANGUAGE", "fr" }, { "LC_ALL", "C" } }, { "de", "en", "fr" }, "en",
            R"({"value":"en"})" },
        { "nothing matches: development region", { { "LANG", "ja_JP.UTF-8" } }, { "de", "en", "fr" }, "en", R"({"value":"en"})" },
        { "nothing matches, no development region: first", { { "LANG", "ja_JP.UTF-8" } }, { "de", "fr" }, std::nullopt,
            R"({"value":"de"})" },
    };
    std::vector<std::unique_ptr<TempBundle>> folders;
    for (auto& c : cases) {
        BridgeHarness harness;
        auto& folder = *folders.emplace_back(std::make_unique<TempBundle>());
        std::vector<std::pair<std::string, std::string>> entries;
        // Without a region the key is left out altogether, which is different from writing an
        // empty one.
        if (c.developmentRegion)
            entries.emplace_back("CFBundleDevelopmentRegion", "<string>" + *c.developmentRegion + "</string>");
        folder.info(entries).localizations(c.localizations);
        // The lookup answers from the case's own map, so a variable the case does not list reads
        // as unset and the result does not depend on the machine running the test.
        auto languages = platform::userLanguages([&](std::string_view name) -> std::optional<std::string> {
            auto it = c.environment.find(std::string(name));
            return it == c.environment.end() ? std::nullopt : std::optional(it->second);
        });
        auto deps = harness.appDependencies(folder.open(languages));
        harness.addService("App", [deps](Bridge&) { return makeAppService(deps); });
        harness.start();
        auto rec = harness.callAndRun("App", "getAppLanguage");
        ASSERT_EQ(rec->answers.size(), 1u) << c.name;
        ASSERT_FALSE(rec->last().isRejection()) << c.name;
        EXPECT_EQ(json::serialize(rec->last().result), c.expected) << c.name;
    }
}

// The answer follows the most recently opened URL, not the first: after the universal link
// arrives, the custom scheme URL is no longer reported. No listener for appUrlOpen is needed for
// this.
TEST_F(AppServiceTest, GetLaunchUrlResolvesWithNoDataUntilAUrlOpenedTheApp)
{
    start();
    auto none = h.callAndRun("App", "getLaunchUrl");
    ASSERT_EQ(none->answers.size(), 1u);
    EXPECT_FALSE(none->last().isRejection());
    // The promise resolves with no result at all, unlike getAppLanguage, which resolves with an
    // object whose value is null.
    EXPECT_FALSE(none->last().hasResult);

    h.openUrls.openUrlContexts({ { "myscheme://first?y=1", Object() } });
    auto first = h.callAndRun("App", "getLaunchUrl");
    ASSERT_EQ(first->answers.size(), 1u);
    EXPECT_EQ(json::serialize(first->last().result), R"({"url":"myscheme://first?y=1"})");

    h.openUrls.continueUserActivity("https://calvento.example/path#part");
    auto second = h.callAndRun("App", "getLaunchUrl");
    ASSERT_EQ(second->answers.size(), 1u);
    EXPECT_EQ(json::serialize(second->last().result), R"({"url":"https://calvento.example/path#part"})");
}

TEST_F(AppServiceTest, GetStateReportsActiveOnlyInTheActiveState)
{
    start();
    struct Step {
        const char* name;
        std::function<void(platform::Application&)> move;
        bool isActive;
    };
    // The steps share one application, so each starts from the state the previous one left and
    // their order matters. Returning to the foreground ends in the active state, hence true
    // without a separate didBecomeActive.
    const std::vector<Step> steps = {
        { "at start (inactive until the window shows)", [](platform::Application&) { }, false },
        { "active", [](platform::Application& a) { a.didBecomeActive(); }, true },
        { "inactive under a system panel", [](platform::Application& a) { a.willResignActive(); }, false },
        { "active again", [](platform::Application& a) { a.didBecomeActive(); }, true },
        { "background", [](platform::Application& a) { a.moveToBackground(); }, false },
        { "foreground", [](platform::Application& a) { a.moveToForeground(); }, true },
    };
    for (auto& step : steps) {
        step.move(h.application);
        h.runUntilIdle();
        auto rec = h.callAndRun("App", "getState");
        ASSERT_EQ(rec->answers.size(), 1u) << step.name;
        EXPECT_EQ(json::serialize(rec->last().result), step.isActive ? R"({"isActive":true})" : R"({"isActive":false})")
            << step.name;
    }
}

namespace {

// Collects the answer messages of a call made directly on a method's handler. The two tests below
// need this because they call from inside a main queue task and have to act before that task
// returns.
struct RecordingSink final : CallSink {
    std::vector<std::string> answers;
    void deliverAnswer(std::string message, Delivery) override { answers.push_back(std::move(message)); }
    void logDoubleAnswer(std::string_view, std::string_view, std::string_view) override { }
};

} // namespace

// The handler must post its read even when it already runs on the main queue. A read made on the
// spot would see the inactive start state and finish the call at once; the posted one runs after
// the current task and reports the active state set in the meantime.
TEST_F(AppServiceTest, GetStateReadsOnALaterMainQueueTaskEvenWhenCalledOnTheMainThread)
{
    start();
    auto sink = std::make_shared<RecordingSink>();
    auto call = std::make_shared<ServiceCall>("s1", "App", "getState", Object(), ReturnKind::Promise, sink);
    // Starts as true so that the test also fails if the posted task never runs.
    bool answeredInline = true;
    h.mainQueue->post([&] {
        h.bridge().service("App")->findMethod("getState")->handler(call);
        answeredInline = call->isFinished();
        // The state changes before the posted read runs; the read sees it.
        h.application.didBecomeActive();
    });
    h.runUntilIdle();
    EXPECT_FALSE(answeredInline);
    ASSERT_EQ(sink->answers.size(), 1u);
    EXPECT_NE(sink->answers[0].find(R"("result":{"isActive":true})"), std::string::npos) << sink->answers[0];
}

// A read still queued when the service is destroyed gives no answer at all, neither a result nor a
// rejection. The queued task therefore must not keep the service alive.
TEST_F(AppServiceTest, GetStateDoesNothingWhenTheServiceIsGoneBeforeTheMainQueueRuns)
{
    start();
    auto sink = std::make_shared<RecordingSink>();
    auto call = std::make_shared<ServiceCall>("s1", "App", "getState", Object(), ReturnKind::Promise, sink);
    std::weak_ptr<Service> service = h.bridge().service("App");
    h.mainQueue->post([&] {
        // The locked pointer is a temporary that lasts only for this statement. It keeps the
        // service alive during the handler and is gone before destroyServices, which can then
        // release the last reference.
        service.lock()->findMethod("getState")->handler(call);
        h.bridge().destroyServices();
    });
    h.runUntilIdle();
    EXPECT_TRUE(service.expired());
    EXPECT_TRUE(sink->answers.empty());
}

TEST_F(AppServiceTest, LifecycleEventsFollowThePlatformOrder)
{
    start();
    listenToAll();
    struct Case {
        const char* name;
        std::function<void(platform::Application&)> move;
        const char* expected;
    };
    // The cases continue from one another, so they cannot be reordered freely. Going to the
    // background first reports inactive and then pause; coming back reports resume first and then
    // active. A brief interruption gives only the two state changes, with no pause or resume. The
    // last case takes the two steps to the background by hand and yields the same events as the
    // single move.
    const std::vector<Case> cases = {
        { "window shows", [](platform::Application& a) { a.didBecomeActive(); }, R"(appStateChange{"isActive":true};)" },
        { "to the background", [](platform::Application& a) { a.moveToBackground(); },
            R"(appStateChange{"isActive":false};pause;)" },
        { "back to the foreground", [](platform::Application& a) { a.moveToForeground(); },
            R"(resume;appStateChange{"isActive":true};)" },
        { "brief interruption", [](platform::Application& a) {
             a.willResignActive();
             a.didBecomeActive();
         },
            R"(appStateChange{"isActive":false};appStateChange{"isActive":true};)" },
        { "inactive, then on to the background", [](platform::Application& a) {
             a.willResignActive();
             a.didEnterBackground();
         },
            R"(appStateChange{"isActive":false};pause;)" },
    };
    for (auto& c : cases) {
        // Drops the previous case's events but keeps the listeners, so the comparison sees only
        // this move.
        h.clearEvents();
        c.move(h.application);
        h.runUntilIdle();
        EXPECT_EQ(describe(h.events()), c.expected) << c.name;
        for (auto& e : h.events())
            EXPECT_EQ(e.service, "App");
    }
}

TEST_F(AppServiceTest, StateEventsRunOnTheMainQueueAndAreNotRetained)
{
    start();
    h.application.didBecomeActive();
    h.application.moveToBackground();
    h.application.moveToForeground();
    // Lets the handlers run while nobody listens. The listeners added next must receive none of
    // these events, in contrast to appUrlOpen, which is kept.
    h.runUntilIdle();
    listenToAll();
    EXPECT_TRUE(h.events().empty()) << describe(h.events());

    // Posted from this thread, the handlers wait for the main queue.
    h.bus.post(platform::kApplicationDidEnterBackground, h.application.sender());
    EXPECT_TRUE(h.events().empty());
    // The empty event list alone would also pass if the service had ignored the notification. The
    // waiting task shows that it was observed and is only held back until the queue runs.
    EXPECT_GT(h.mainQueue->pending(), 0u);
    h.runUntilIdle();
    EXPECT_EQ(describe(h.events()), "pause;");
}

// There are three outcomes. A dictionary with a usable URL string gives the URL and both options,
// with an empty string for an option that is missing or not a string. A dictionary without one
// still emits the event, but with an empty object, and the options are dropped as well. An object
// that is not a dictionary, or no object at all, emits nothing.
TEST_F(AppServiceTest, UrlOpenNotificationsBecomeAppUrlOpen)
{
    start();
    h.listen("App", "appUrlOpen");
    const Object fullOptions {
        { std::string(kOpenUrlOptionSourceApplication), "com.example.mail" },
        { std::string(kOpenUrlOptionOpenInPlace), "yes" },
        { "UIApplicationOpenURLOptionsAnnotationKey", "ignored" },
    };
    struct Case {
        const char* name;
        // Empty means the notification is posted without an object, which is a separate case from
        // an object that holds null.
        std::optional<Value> object;
        const char* expected; // nullptr: no event
    };
    const std::vector<Case> cases = {
        { "url and both options", Value(Object { { "url", "myscheme://x?y=1" }, { "options", fullOptions } }),
            R"({"url":"myscheme://x?y=1","iosSourceApplication":"com.example.mail","iosOpenInPlace":"yes"})" },
        { "url without options", Value(Object { { "url", "https://calvento.example/a" } }),
            R"({"url":"https://calvento.example/a","iosSourceApplication":"","iosOpenInPlace":""})" },
        { "options that are not a dictionary", Value(Object { { "url", "myscheme://x" }, { "options", "com.example.mail" } }),
            R"({"url":"myscheme://x","iosSourceApplication":"","iosOpenInPlace":""})" },
        { "option values that are not strings",
            Value(Object { { "url", "myscheme://x" },
                { "options",
                    Object { { std::string(kOpenUrlOptionSourceApplication), 7 }, { std::string(kOpenUrlOptionOpenInPlace), true } } } }),
            R"({"url":"myscheme://x","iosSourceApplication":"","iosOpenInPlace":""})" },
        { "other keys beside the url", Value(Object { { "extra", 1 }, { "url", "file:///tmp/a%20b.txt" } }),
            R"({"url":"file:///tmp/a%20b.txt","iosSourceApplication":"","iosOpenInPlace":""})" },
        { "no url", Value(Object { { "options", fullOptions } }), "{}" },
        { "url null", Value(Object { { "url", nullptr }, { "options", fullOptions } }), "{}" },
        { "url a number", Value(Object { { "url", 5 } }), "{}" },
        { "url an object", Value(Object { { "url", Object { { "href", "myscheme://x" } } } }), "{}" },
        { "url empty", Value(Object { { "url", "" } }), "{}" },
        { "url a relative reference", Value(Object { { "url", "/path/only?q" } }),
            R"({"url":"/path/only?q","iosSourceApplication":"","iosOpenInPlace":""})" },
        { "url with text outside ASCII", Value(Object { { "url", "myscheme://caf\u00e9" } }), "{}" },
        { "url with a blank", Value(Object { { "url", "https://calvento.example/a b" } }), "{}" },
        { "url with a NUL", Value(Object { { "url", std::string("myscheme://x\0y", 14) } }), "{}" },
        { "url with a broken escape", Value(Object { { "url", "https://calvento.example/%zz" } }), "{}" },
        { "object a string", Value("myscheme://x"), nullptr },
        { "object an array", Value(Array { Value(Object { { "url", "myscheme://x" } }) }), nullptr },
        { "object null", Value(nullptr), nullptr },
        { "no object", std::nullopt, nullptr },
    };
    // Only the address matters. It belongs to neither the application nor the URL record, so an
    // observer that filtered by sender would miss these posts.
    int sender = 0;
    // Opened URLs and universal links must be treated alike, so the whole table runs for both
    // notifications.
    for (auto name : { kBridgeOpenUrlNotification, kBridgeOpenUniversalLinkNotification }) {
        for (auto& c : cases) {
            h.clearEvents();
            // From any sender.
            h.bus.post(name, &sender, c.object);
            h.runUntilIdle();
            if (!c.expected) {
                EXPECT_TRUE(h.events().empty()) << name << ": " << c.name << ": " << describe(h.events());
                continue;
            }
            ASSERT_EQ(h.events().size(), 1u) << name << ": " << c.name;
            auto& e = h.events()[0];
            EXPECT_EQ(e.service, "App");
            EXPECT_EQ(e.event, "appUrlOpen");
            ASSERT_TRUE(e.data) << name << ": " << c.name;
            EXPECT_EQ(json::serialize(*e.data), c.expected) << name << ": " << c.name;
        }
    }
}

// Here the notifications come from the bridge's own record and not from a hand-made object. Two
// URLs opened together arrive as two events in their order, and a universal link uses the same
// event with empty options.
TEST_F(AppServiceTest, OpenedUrlsAndUniversalLinksFromTheBridgeRecord)
{
    start();
    h.listen("App", "appUrlOpen");
    h.openUrls.openUrlContexts({
        { "myscheme://one", Object { { std::string(kOpenUrlOptionSourceApplication), "com.example.mail" } } },
        { "myscheme://two", Object() },
    });
    h.openUrls.continueUserActivity("https://calvento.example/universal");
    h.runUntilIdle();
    EXPECT_EQ(describe(h.events()),
        R"(appUrlOpen{"url":"myscheme://one","iosSourceApplication":"com.example.mail","iosOpenInPlace":""};)"
        R"(appUrlOpen{"url":"myscheme://two","iosSourceApplication":"","iosOpenInPlace":""};)"
        R"(appUrlOpen{"url":"https://calvento.example/universal","iosSourceApplication":"","iosOpenInPlace":""};)");
}

TEST_F(AppServiceTest, UrlOpenPostedOffTheMainThreadReachesTheListenerOnTheMainQueue)
{
    start();
    h.listen("App", "appUrlOpen");
    std::thread poster([&] { h.openUrls.openUrlContexts({ { "myscheme://from-a-thread", Object() } }); });
    // Joining first means the notification has been posted completely before the check, so an
    // empty list shows that nothing was delivered on the posting thread.
    poster.join();
    EXPECT_TRUE(h.events().empty());
    h.runUntilIdle();
    EXPECT_EQ(describe(h.events()),
        R"(appUrlOpen{"url":"myscheme://from-a-thread","iosSourceApplication":"","iosOpenInPlace":""};)");
}

TEST_F(AppServiceTest, UrlOpenedBeforeAnyListenerReachesTheFirstListenerOnce)
{
    start();
    h.openUrls.openUrlContexts({ { "myscheme://early?y=1", Object() } });
    // An event without a URL is kept too, behind the earlier one, so the first listener receives
    // both in the order they were posted.
    h.bus.post(kBridgeOpenUrlNotification, nullptr, Value(Object { { "options", Object() } }));
    h.runUntilIdle();
    EXPECT_TRUE(h.events().empty());

    h.listen("App", "appUrlOpen");
    EXPECT_EQ(describe(h.events()),
        R"(appUrlOpen{"url":"myscheme://early?y=1","iosSourceApplication":"","iosOpenInPlace":""};appUrlOpen{};)");

    // Kept events are handed over once. A second listener gets nothing, and neither does a later
    // one after both have been removed; the two unlisten calls match the two listen calls, so the
    // last listen again finds no other listener.
    h.clearEvents();
    h.listen("App", "appUrlOpen");
    h.unlisten("App", "appUrlOpen");
    h.unlisten("App", "appUrlOpen");
    h.listen("App", "appUrlOpen");
    EXPECT_TRUE(h.events().empty()) << describe(h.events());
}

TEST_F(AppServiceTest, DestroyedServiceObservesNothing)
{
    start();
    listenToAll();
    h.application.didBecomeActive();
    h.runUntilIdle();
    h.clearEvents();

    // Handlers already queued on the main queue when the service goes run no more.
    h.bus.post(platform::kApplicationWillResignActive, h.application.sender());
    // Held weakly so that the test does not itself keep the service alive past destroyServices.
    std::weak_ptr<Service> service = h.bridge().service("App");
    const std::string_view observed[] = { kBridgeOpenUrlNotification, kBridgeOpenUniversalLinkNotification,
        platform::kApplicationDidBecomeActive, platform::kApplicationWillResignActive,
        platform::kApplicationDidEnterBackground, platform::kApplicationWillEnterForeground };
    // The count of one before teardown gives the later zero its meaning: the service really was
    // observing each of these names.
    for (auto name : observed)
        EXPECT_EQ(h.bus.observerCount(name), 1u) << name;
    h.bridge().destroyServices();
    EXPECT_TRUE(service.expired());
    for (auto name : observed)
        EXPECT_EQ(h.bus.observerCount(name), 0u) << name;
    // Runs the resign handler that was queued before teardown. After that, new notifications are
    // sent both directly and through application moves, and none may produce an event.
    h.runUntilIdle();
    postEverything();
    h.application.moveToBackground();
    h.application.moveToForeground();
    h.runUntilIdle();
    EXPECT_TRUE(h.events().empty()) << describe(h.events());
}

// Registers the services through the shell's own registerServices on a separate bridge, as the
// fixture's bridge would hold only App. The position in the service table shows the registration
// order.
TEST_F(AppServiceTest, TheShellRegistersAppFirst)
{
    TempBundle folder;
    folder.info({ { "CFBundleIdentifier", "<string>com.calvento.app</string>" } });
    auto bundle = folder.open();
    // The container lies inside the bundle folder, so it is removed together with it.
    auto container = std::make_shared<platform::Container>(folder.path() / "container");
    // One presenter serves both the browser and the share service. The share dependencies do not
    // accept a null pointer: they would stop the program here.
    auto presenter = calvento::testing::TestingPresenter::create(h.mainQueue);
    calvento::testing::NotificationFixture notifications(h);
    ServiceDependencies dependencies {
        .app = h.appDependencies(bundle),
        .browser = { h.mainQueue, presenter },
        .share = { h.mainQueue, presenter },
        .filesystem = h.filesystemDependencies(container),
        .localNotifications = notifications.serviceDependencies(bundle, container),
    };
    auto bridge = Bridge::create(Bridge::Dependencies { h.mainQueue, &h.queues, h.log, PluginConfig() });
    registerServices(*bridge, dependencies);
    // Loading runs as a main queue task. The lambda refers to the local bridge, so the queue has
    // to run before this function returns.
    h.mainQueue->post([&] { bridge->loadServices(); });
    h.runUntilIdle();
    auto table = bridge->serviceTable();
    auto* services = table.asArray();
    ASSERT_TRUE(services && !services->empty());
    EXPECT_EQ((*services)[0].asObject()->getString("name", ""), "App");
    // Tears the services down and drains the queue while the presenter, the notification fixture
    // and the folder still exist.
    bridge->destroyServices();
    h.runUntilIdle();
}
