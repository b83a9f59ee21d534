// The scene lifecycle: what each window event makes the scene delegate, the
// application state and the application delegate hear, in order, and where
// the privacy cover stands afterwards.

#include "App/AppDelegate.h"
#include "App/SceneLifecycle.h"
#include "bridge/OpenUrlRecord.h"
#include "bridge/SceneEventProxy.h"
#include "platform/Application.h"
#include "platform/EventBus.h"
#include "ports/testing/MemoryViews.h"
#include "ports/testing/SceneDriver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace calvento {
namespace {

using Events = std::vector<std::string>;

// The shell's application delegate, with each of its callbacks recorded.
class RecordingAppDelegate final : public platform::ApplicationDelegate {
public:
    // The dependencies move into the wrapped delegate, but the event list is held by reference and
    // has to outlive this object.
    RecordingAppDelegate(SceneDelegate::Dependencies dependencies, Events& events)
        : m_inner(std::move(dependencies))
        , m_events(events)
    {
    }
    // Window access and the scene configuration go to the real AppDelegate, so the scene under
    // test gets the shell's own scene delegate.
    std::shared_ptr<platform::Window> window() const override { return m_inner.window(); }
    void setWindow(std::shared_ptr<platform::Window> window) override { m_inner.setWindow(std::move(window)); }
    // The four activation callbacks are recorded and stop here; they are not passed on to the
    // wrapped delegate.
    void applicationWillResignActive() override { m_events.push_back("delegate willResignActive"); }
    void applicationDidEnterBackground() override { m_events.push_back("delegate didEnterBackground"); }
    void applicationWillEnterForeground() override { m_events.push_back("delegate willEnterForeground"); }
    void applicationDidBecomeActive() override { m_events.push_back("delegate didBecomeActive"); }
    platform::SceneConfiguration configurationForConnectingSceneSession(const platform::SceneSession& session,
        const platform::ConnectionOptions& options) override
    {
        return m_inner.configurationForConnectingSceneSession(session, options);
    }

private:
    AppDelegate m_inner;
    Events& m_events;
};

// The shell's delegates on a lifecycle driven by the testing port's scene.
struct Shell {
    // Wires one event list to three sources: the scene callbacks, the application's posts on the
    // bus and the application delegate. Their entries interleave in the order they happen, which
    // is what the tests compare.
    Shell()
    {
        SceneDelegate::Dependencies deps;
        deps.views = &views;
        deps.makeBridgeViewController = [] { return std::make_shared<testing::MemoryViewController>(); };
        // Returns the one proxy member by reference, so a URL handed to the scene ends up in
        // openUrls, where a test can read it.
        deps.sceneEventProxy = [this]() -> SceneEventProxy& { return proxy; };
        appDelegate = std::make_unique<RecordingAppDelegate>(deps, events);
        lifecycle = std::make_unique<SceneLifecycle>(*appDelegate, application);
        // The cover is looked up while the callback is being reported. The expected
        // \"sceneWillResignActive covered\" therefore also shows that the cover was already up by
        // then, not laid some time later.
        lifecycle->setCallbackObserver([this](std::string_view callback) {
            events.push_back("scene " + std::string(callback) + (covered() ? " covered" : ""));
        });
        // The observers name the application's sender, so the recorded posts are the ones the
        // application itself makes.
        for (auto name : { platform::kApplicationWillResignActive, platform::kApplicationDidEnterBackground,
                 platform::kApplicationWillEnterForeground, platform::kApplicationDidBecomeActive })
            bus.addObserver(std::string(name), application.sender(), nullptr,
                [this](const platform::BusEvent& n) { events.push_back("post " + n.name); });
        driver = std::make_unique<testing::SceneDriver>(*lifecycle);
    }
    // The lambdas above capture this, and the members refer to one another, so a copy would still
    // point into the original object.
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Looks for a modal view among the window's direct subviews, which is how the privacy cover
    // marks itself. With no scene delegate or no window, as after a disconnect, the answer is
    // false. The cast relies on the testing scene making MemoryWindow objects.
    bool covered()
    {
        auto* delegate = lifecycle->sceneDelegate();
        if (!delegate || !delegate->window())
            return false;
        for (auto& view : static_cast<testing::MemoryWindow&>(*delegate->window()).subviews())
            if (view->accessibilityViewIsModal())
                return true;
        return false;
    }

    // Members are destroyed in reverse order, so the driver goes before the lifecycle it drives,
    // the lifecycle before the application delegate, and the list they write to goes last. Keep
    // that order when adding members.
    Events events;
    platform::EventBus bus;
    platform::Application application { bus };
    OpenUrlRecord openUrls { bus };
    SceneEventProxy proxy { openUrls };
    testing::MemoryViewFactory views;
    std::unique_ptr<RecordingAppDelegate> appDelegate;
    std::unique_ptr<SceneLifecycle> lifecycle;
    std::unique_ptr<testing::SceneDriver> driver;
};

// GoogleTest makes a new fixture, and with it a new Shell, for every TEST_F. The table test below
// builds its own Shell for each row instead, so it does not use this fixture.
class SceneLifecycleTest : public ::testing::Test, protected Shell { };

using Step = void (testing::SceneDriver::*)();

// One row of the table: the starting state, a single window event, and what it must cause. The
// steps are pointers to SceneDriver members, so a row can name them without having a driver yet.
struct Transition {
    const char* name;
    std::vector<Step> before; // brings the scene into the starting state, not recorded
    Step step;
    // An empty list means that the event must be ignored in that state.
    Events expected;
    platform::ApplicationState stateAfter;
    bool coveredAfter;
};

// The notification names are written out rather than taken from the platform constants, so a
// changed constant makes the rows fail.
constexpr auto kResign = "post UIApplicationWillResignActiveNotification";
constexpr auto kBackground = "post UIApplicationDidEnterBackgroundNotification";
constexpr auto kForeground = "post UIApplicationWillEnterForegroundNotification";
constexpr auto kActive = "post UIApplicationDidBecomeActiveNotification";

TEST(SceneLifecycle, EveryWindowEventGivesItsCallbacksInOrder)
{
    using D = testing::SceneDriver;
    using S = platform::ApplicationState;
    // Within one transition the order is scene callback, then post, then application delegate. An
    // event that skips a state runs both transitions: minimising while active resigns first and
    // then enters the background, and focusing from the background enters the foreground first.
    // Closing reports the disconnect alone and leaves the application state as it stood, so it
    // stays Active after closing an active scene. The cover counts as gone after closing, even
    // from the background.
    const std::vector<Transition> table {
        { "focus after connecting", {}, &D::focus,
            { "scene sceneDidBecomeActive", kActive, "delegate didBecomeActive" }, S::Active, false },
        { "focus while active", { &D::focus }, &D::focus, {}, S::Active, false },
        { "unfocus while active", { &D::focus }, &D::unfocus,
            { "scene sceneWillResignActive covered", kResign, "delegate willResignActive" }, S::Inactive, true },
        { "unfocus while inactive", { &D::focus, &D::unfocus }, &D::unfocus, {}, S::Inactive, true },
        { "minimise while active", { &D::focus }, &D::minimise,
            { "scene sceneWillResignActive covered", kResign, "delegate willResignActive",
                "scene sceneDidEnterBackground covered", kBackground, "delegate didEnterBackground" },
            S::Background, true },
        { "minimise while inactive", { &D::focus, &D::unfocus }, &D::minimise,
            { "scene sceneDidEnterBackground covered", kBackground, "delegate didEnterBackground" }, S::Background,
            true },
        { "minimise while in the background", { &D::focus, &D::minimise }, &D::minimise, {}, S::Background, true },
        { "restore from the background", { &D::focus, &D::minimise }, &D::restore,
            { "scene sceneWillEnterForeground covered", kForeground, "delegate willEnterForeground" }, S::Inactive,
            true },
        { "restore while inactive", { &D::focus, &D::unfocus }, &D::restore, {}, S::Inactive, true },
        { "focus straight from the background", { &D::focus, &D::minimise }, &D::focus,
            { "scene sceneWillEnterForeground covered", kForeground, "delegate willEnterForeground",
                "scene sceneDidBecomeActive", kActive, "delegate didBecomeActive" },
            S::Active, false },
        { "close while active", { &D::focus }, &D::close, { "scene sceneDidDisconnect" }, S::Active, false },
        { "close while in the background", { &D::focus, &D::minimise }, &D::close, { "scene sceneDidDisconnect" },
            S::Background, false },
        { "focus after closing", { &D::focus, &D::close }, &D::focus, {}, S::Active, false },
        { "minimise after closing", { &D::focus, &D::close }, &D::minimise, {}, S::Active, false },
        { "close twice", { &D::close }, &D::close, {}, S::Inactive, false },
    };
    for (auto& row : table) {
        // A new shell for each row keeps one row's state out of the next.
        Shell fresh;
        fresh.driver->connect();
        for (auto step : row.before)
            (fresh.driver.get()->*step)();
        // Drops what connecting and the preparatory steps recorded, so the expected list holds the
        // entries of the tested step alone.
        fresh.events.clear();
        (fresh.driver.get()->*row.step)();
        EXPECT_EQ(fresh.events, row.expected) << row.name;
        EXPECT_EQ(fresh.application.state(), row.stateAfter) << row.name;
        EXPECT_EQ(fresh.covered(), row.coveredAfter) << row.name;
    }
}

TEST_F(SceneLifecycleTest, ConnectingAsksForTheConfigurationOnceAndMakesOneWindow)
{
    // The second connect comes while a scene exists and must change nothing: one window, one
    // callback, and the URL from the first call still recorded.
    driver->connect({ { { "calvento://start", {} } }, {} });
    driver->connect();
    ASSERT_TRUE(lifecycle->hasScene());
    auto* scene = dynamic_cast<testing::MemoryWindowScene*>(lifecycle->scene());
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->windowsMade(), 1);
    // Connecting alone makes no application post and no application delegate callback.
    EXPECT_EQ(events, Events { "scene sceneWillConnect" });
    EXPECT_EQ(openUrls.lastUrl().value_or(""), "calvento://start");
}

TEST_F(SceneLifecycleTest, OpenedUrlsReachTheSceneOnlyWhileConnected)
{
    // There is no scene yet, so the URL is dropped. It is not kept for later either: no callback
    // is made for it.
    lifecycle->openUrlContexts({ { "calvento://early", {} } });
    EXPECT_TRUE(events.empty());
    driver->connect();
    events.clear();
    lifecycle->openUrlContexts({ { "calvento://a", {} } });
    lifecycle->continueUserActivity({ std::string(platform::kUserActivityTypeBrowsingWeb), "https://calvento.app/x" });
    EXPECT_EQ(events, (Events { "scene sceneOpenUrlContexts", "scene sceneContinueUserActivity" }));
    // After the disconnect the lifecycle behaves as it did before connecting, so the late URL
    // makes no callback.
    driver->close();
    events.clear();
    lifecycle->openUrlContexts({ { "calvento://late", {} } });
    EXPECT_TRUE(events.empty());
}

TEST_F(SceneLifecycleTest, ShutdownDisconnectsAConnectedSceneAndLetsItGo)
{
    driver->connect();
    driver->focus();
    // Focusing and then unfocusing lays the cover, so the shutdown meets a scene that is still
    // covered.
    driver->unfocus();
    ASSERT_TRUE(covered());
    // Checked before the shutdown so that the null afterwards means something. The pointer must
    // not be used once the shutdown has run.
    auto* delegate = lifecycle->sceneDelegate();
    ASSERT_NE(delegate, nullptr);
    lifecycle->shutdown();
    EXPECT_FALSE(lifecycle->hasScene());
    EXPECT_EQ(lifecycle->sceneDelegate(), nullptr);
}

} // namespace
} // namespace calvento
