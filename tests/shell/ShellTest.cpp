// The shell: application delegate configuration, scene connection and
// forwarding, and the privacy cover, on the in-memory view layer.

#include "App/AppDelegate.h"
#include "App/SceneDelegate.h"
#include "bridge/SceneEventProxy.h"
#include "platform/EventBus.h"
#include "ports/testing/MemoryViews.h"

#include <gtest/gtest.h>

namespace calvento {
namespace {

using platform::LayoutAttribute;
using platform::LayoutRelation;
using testing::MemoryLabel;
using testing::MemoryView;
using testing::MemoryViewController;
using testing::MemoryViewFactory;
using testing::MemoryWindow;
using testing::MemoryWindowScene;

// Records each proxy call with what the window looked like at that moment.
class RecordingProxy final : public SceneEventProxy {
public:
    // The window is passed as a function because the scene delegate is made after this proxy and
    // replaced during tests; asking at each call finds the current one.
    RecordingProxy(OpenUrlRecord& record, std::function<std::shared_ptr<platform::Window>()> window)
        : SceneEventProxy(record)
        , m_window(std::move(window))
    {
    }

    // One forwarded call with a snapshot of the window. The defaults mean that nothing was seen: a
    // key count of -1 says there was no MemoryWindow, while 0 says there was one that had not been
    // shown yet.
    struct Call {
        std::string operation;
        platform::Scene* scene;
        std::vector<std::string> urls;
        bool windowHadRoot { false };
        int keyCountAtCall { -1 };
    };
    std::vector<Call> calls;

    // The snapshot is taken before the base class runs, so it shows the window as the scene
    // delegate left it when it forwarded. Unlike the two overrides below, this one goes on to the
    // real proxy.
    void connect(platform::Scene& scene, const platform::SceneSession& session, const platform::ConnectionOptions& options) override
    {
        record("connect", scene, {});
        SceneEventProxy::connect(scene, session, options);
    }
    // Records without calling the base class, so these URLs do not reach the open-URL record. One
    // call makes one entry however many contexts it carries.
    void openUrlContexts(platform::Scene& scene, const std::vector<platform::OpenUrlContext>& contexts) override
    {
        std::vector<std::string> urls;
        for (auto& c : contexts)
            urls.push_back(c.url);
        record("openUrlContexts", scene, urls);
    }
    // An activity has at most one URL, and it is stored as a list of one so that all operations
    // can be compared in the same way.
    void continueUserActivity(platform::Scene& scene, const platform::UserActivity& activity) override
    {
        record("continueUserActivity", scene, { activity.webpageUrl.value_or("") });
    }

private:
    // The scene is kept as a plain pointer for comparing identity, so it should not be
    // dereferenced after the test's scene has gone.
    void record(std::string operation, platform::Scene& scene, std::vector<std::string> urls)
    {
        Call call { std::move(operation), &scene, std::move(urls) };
        // Without a window the call is still recorded, with the defaults left in place.
        if (auto w = m_window()) {
            call.windowHadRoot = w->rootViewController() != nullptr;
            if (auto* m = dynamic_cast<MemoryWindow*>(w.get()))
                call.keyCountAtCall = m->keyAndVisibleCount();
        }
        calls.push_back(std::move(call));
    }
    std::function<std::shared_ptr<platform::Window>()> m_window;
};

class ShellTest : public ::testing::Test {
protected:
    // Gives the delegates in-memory views and the recording proxy. The lambdas capture the
    // fixture, whose members exist by the time this body runs.
    ShellTest()
    {
        SceneDelegate::Dependencies deps;
        deps.views = &views;
        // Keeps a reference to every controller it makes, so a test can count them and check which
        // one became the root.
        deps.makeBridgeViewController = [this] {
            auto controller = std::make_shared<MemoryViewController>();
            bridgeControllers.push_back(controller);
            return controller;
        };
        deps.sceneEventProxy = [this]() -> SceneEventProxy& { return proxy; };
        appDelegate = std::make_unique<AppDelegate>(deps);
        dependencies = deps;
    }

    // A scene delegate made the way the platform makes it: from the configuration.
    std::unique_ptr<platform::WindowSceneDelegate> makeSceneDelegate()
    {
        // The delegate comes from the configuration's factory, so this path is exercised by every
        // test that connects. The caller owns the result.
        auto configuration = appDelegate->configurationForConnectingSceneSession(session, {});
        return configuration.delegateClass.make();
    }
    // The new delegate is stored before it is told to connect, because the proxy looks up the
    // window through that member during the call. The returned reference lasts until the member is
    // replaced. The cast holds because the configuration's factory makes a SceneDelegate.
    SceneDelegate& connected(platform::Scene& scene, platform::ConnectionOptions options = {})
    {
        delegate = makeSceneDelegate();
        delegate->sceneWillConnect(scene, session, options);
        return static_cast<SceneDelegate&>(*delegate);
    }
    // Needs a connected delegate that has a window; the test with a plain scene must not call it.
    MemoryWindow& window() { return static_cast<MemoryWindow&>(*delegate->window()); }
    // Searches the window itself instead of asking the delegate for its cover, so a second cover
    // left behind by mistake would be counted.
    std::vector<std::shared_ptr<platform::View>> covers()
    {
        std::vector<std::shared_ptr<platform::View>> out;
        for (auto& v : window().subviews())
            if (v->accessibilityViewIsModal())
                out.push_back(v);
        return out;
    }

    platform::EventBus events;
    OpenUrlRecord openUrls { events };
    // Declared before the proxy, whose lambda reads it. It is null until a test makes a delegate,
    // and the lambda then reports no window.
    std::unique_ptr<platform::WindowSceneDelegate> delegate;
    RecordingProxy proxy { openUrls, [this] { return delegate ? delegate->window() : nullptr; } };
    MemoryViewFactory views;
    std::vector<std::shared_ptr<MemoryViewController>> bridgeControllers;
    SceneDelegate::Dependencies dependencies;
    std::unique_ptr<AppDelegate> appDelegate;
    platform::SceneSession session { "session-1", std::string(platform::kWindowApplicationSessionRole) };
    MemoryWindowScene windowScene;
};

TEST_F(ShellTest, EverySessionRoleGetsTheDefaultConfigurationWithSceneDelegate)
{
    // The role comes back unchanged in the configuration, while the name and the delegate class do
    // not depend on it, even for a role that is not a window's.
    for (std::string role : { "UIWindowSceneSessionRoleApplication", "UIWindowSceneSessionRoleExternalDisplayNonInteractive",
             "CPTemplateApplicationSceneSessionRoleApplication", "" }) {
        platform::SceneSession s { "s", role };
        auto configuration = appDelegate->configurationForConnectingSceneSession(s, {});
        EXPECT_EQ(configuration.name, "Default Configuration") << role;
        EXPECT_EQ(configuration.sessionRole, role) << role;
        EXPECT_EQ(configuration.delegateClass.name, "SceneDelegate") << role;
        // Stops here if there is no factory, since the next line calls it.
        ASSERT_TRUE(configuration.delegateClass.make) << role;
        EXPECT_NE(dynamic_cast<SceneDelegate*>(configuration.delegateClass.make().get()), nullptr) << role;
    }
}

TEST_F(ShellTest, LaunchAlwaysSucceedsAndTheApplicationWindowStaysAbsent)
{
    // Launching returns true both without and with a launch URL.
    EXPECT_TRUE(appDelegate->didFinishLaunching({}));
    EXPECT_TRUE(appDelegate->didFinishLaunching({ std::string("calvento://launch") }));
    connected(windowScene);
    // The window belongs to the scene delegate, so connecting a scene gives the application
    // delegate none.
    EXPECT_EQ(appDelegate->window(), nullptr);
    EXPECT_NE(delegate->window(), nullptr);
}

TEST_F(ShellTest, AFreshDelegateGetsOneWindowWithANewBridgeViewControllerThenForwardsThenShows)
{
    connected(windowScene);
    EXPECT_EQ(windowScene.windowsMade(), 1);
    ASSERT_EQ(bridgeControllers.size(), 1u);
    EXPECT_EQ(window().rootViewController(), bridgeControllers[0]);
    ASSERT_EQ(proxy.calls.size(), 1u);
    EXPECT_EQ(proxy.calls[0].operation, "connect");
    EXPECT_EQ(proxy.calls[0].scene, &windowScene);
    // The root is in place before forwarding; the window becomes key after it.
    EXPECT_TRUE(proxy.calls[0].windowHadRoot);
    // Zero, not -1: the window existed when the call was forwarded but had not been made key. The
    // count of 1 below then shows that this happened once, afterwards.
    EXPECT_EQ(proxy.calls[0].keyCountAtCall, 0);
    EXPECT_EQ(window().keyAndVisibleCount(), 1);
    // The bridge view controller's view fills the window, backmost.
    ASSERT_EQ(window().subviews().size(), 1u);
    EXPECT_EQ(window().subviews()[0], bridgeControllers[0]->view());
}

TEST_F(ShellTest, ASceneThatIsNotAWindowSceneIsIgnored)
{
    // A scene that cannot make windows. The delegate returns without a window, a controller or a
    // forwarded call.
    testing::MemoryScene plainScene;
    connected(plainScene);
    EXPECT_EQ(delegate->window(), nullptr);
    EXPECT_TRUE(proxy.calls.empty());
    EXPECT_TRUE(bridgeControllers.empty());
    // Without a window the activation callbacks never cover anything.
    delegate->sceneWillResignActive(plainScene);
    delegate->sceneDidEnterBackground(plainScene);
    EXPECT_EQ(static_cast<SceneDelegate&>(*delegate).privacyCover(), nullptr);
    // No cover was built and then thrown away: the factory was never asked for a view.
    EXPECT_EQ(views.viewsMade, 0);
    // The two callbacks that take the cover away must also cope with having no window.
    delegate->sceneDidBecomeActive(plainScene);
    delegate->sceneDidDisconnect(plainScene);
}

TEST_F(ShellTest, APresetWindowIsReusedAndKeepsItsRoot)
{
    struct Case {
        const char* name;
        bool withRoot;
    };
    for (auto c : { Case { "window with a root", true }, Case { "window without a root", false } }) {
        // The fixture lives through both cases, so the lists are emptied and a new delegate is
        // made for each one.
        bridgeControllers.clear();
        proxy.calls.clear();
        delegate = makeSceneDelegate();
        auto preset = std::make_shared<MemoryWindow>(platform::Rect { 0, 0, 800, 600 });
        auto existingRoot = std::make_shared<MemoryViewController>();
        if (c.withRoot)
            preset->setRootViewController(existingRoot);
        // The window is set before connecting, and the delegate must then use it instead of asking
        // the scene for one.
        delegate->setWindow(preset);
        MemoryWindowScene scene;
        delegate->sceneWillConnect(scene, session, {});

        EXPECT_EQ(delegate->window(), preset) << c.name;
        EXPECT_EQ(scene.windowsMade(), 0) << c.name;
        EXPECT_EQ(bridgeControllers.size(), c.withRoot ? 0u : 1u) << c.name;
        // The conditional reads the first bridge controller just when one was made. In the case
        // with a root the list is empty, and at(0) would throw.
        EXPECT_EQ(preset->rootViewController(),
            c.withRoot ? std::shared_ptr<platform::ContentViewController>(existingRoot) : bridgeControllers.at(0))
            << c.name;
        ASSERT_EQ(proxy.calls.size(), 1u) << c.name;
        EXPECT_EQ(proxy.calls[0].operation, "connect") << c.name;
        // A window that was already there is still made key and visible, exactly once.
        EXPECT_EQ(preset->keyAndVisibleCount(), 1) << c.name;
    }
}

TEST_F(ShellTest, OpenedUrlsArriveAsOneSetAndActivitiesAreForwardedUnchanged)
{
    connected(windowScene);
    delegate->sceneOpenUrlContexts(windowScene, { { "calvento://a", {} }, { "calvento://b", {} } });
    delegate->sceneContinueUserActivity(windowScene, { std::string(platform::kUserActivityTypeBrowsingWeb), "https://calvento.app/x" });
    // Three calls: the connection, one for both URLs together, and one for the activity. Two URLs
    // forwarded separately would have made four.
    ASSERT_EQ(proxy.calls.size(), 3u);
    EXPECT_EQ(proxy.calls[1].operation, "openUrlContexts");
    EXPECT_EQ(proxy.calls[1].urls, (std::vector<std::string> { "calvento://a", "calvento://b" }));
    EXPECT_EQ(proxy.calls[1].scene, &windowScene);
    EXPECT_EQ(proxy.calls[2].operation, "continueUserActivity");
    EXPECT_EQ(proxy.calls[2].urls, (std::vector<std::string> { "https://calvento.app/x" }));
}

TEST_F(ShellTest, ResigningActiveLaysTheCoverWithItsExactValues)
{
    auto& scene = connected(windowScene);
    // Sized before resigning, because the cover takes its frame from the window at that moment.
    window().setFrame({ 0, 0, 430, 932 });
    delegate->sceneWillResignActive(windowScene);

    auto cover = scene.privacyCover();
    ASSERT_NE(cover, nullptr);
    auto* coverView = dynamic_cast<MemoryView*>(cover.get());
    ASSERT_NE(coverView, nullptr);
    EXPECT_EQ(cover->frame(), (platform::Rect { 0, 0, 430, 932 }));
    ASSERT_TRUE(coverView->backgroundColor());
    auto colour = *coverView->backgroundColor();
    // The three channels equal 18, 61 and 86 divided by 255.
    EXPECT_DOUBLE_EQ(colour.red, 0.07058823529411765);
    EXPECT_DOUBLE_EQ(colour.green, 0.23921568627450981);
    EXPECT_DOUBLE_EQ(colour.blue, 0.33725490196078434);
    EXPECT_DOUBLE_EQ(colour.alpha, 1.0);
    // 18 is 2 + 16, flexible width and flexible height in UIKit's mask bits, which lets the cover
    // follow a resized window.
    EXPECT_EQ(cover->autoresizingMask(), 18u);
    EXPECT_TRUE(cover->accessibilityViewIsModal());

    ASSERT_EQ(cover->subviews().size(), 1u);
    auto* label = dynamic_cast<MemoryLabel*>(cover->subviews()[0].get());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "Calvento");
    EXPECT_EQ(label->textStyle(), platform::TextStyle::Title1);
    EXPECT_TRUE(label->adjustsFontForContentSizeCategory());
    EXPECT_EQ(label->textColor(), (platform::Rgba { 1, 1, 1, 1 }));
    EXPECT_EQ(label->textAlignment(), platform::TextAlignment::Center);
    // Pins the enum's number as well as its name, so reordering the enumerators would fail here.
    EXPECT_EQ(int(label->textAlignment()), 1);
    // The constraints below place the label; constraints made from its autoresizing mask would
    // compete with them.
    EXPECT_FALSE(label->translatesAutoresizingMaskIntoConstraints());

    // Four constraints, activated together, in order.
    ASSERT_EQ(views.activations.size(), 1u);
    // One activation holding all four, so the label is not laid out with part of its constraints.
    auto& constraints = views.activations[0];
    struct Expected {
        LayoutAttribute attribute;
        LayoutRelation relation;
        double constant;
    };
    // The first two centre the label, and the others keep it at least 24 from either side. In the
    // 430-wide window used here it can be at most 430 - 24 - 24 = 382 wide. The trailing constant
    // is negative because it is measured back from the cover's trailing edge.
    std::vector<Expected> expected { { LayoutAttribute::CenterX, LayoutRelation::Equal, 0 },
        { LayoutAttribute::CenterY, LayoutRelation::Equal, 0 }, { LayoutAttribute::Leading, LayoutRelation::GreaterOrEqual, 24 },
        { LayoutAttribute::Trailing, LayoutRelation::LessOrEqual, -24 } };
    ASSERT_EQ(constraints.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(constraints[i].item, label) << i;
        // The label is tied to the cover and not to the window, so the two move and go away
        // together.
        EXPECT_EQ(constraints[i].toItem, cover.get()) << i;
        EXPECT_EQ(constraints[i].attribute, expected[i].attribute) << i;
        EXPECT_EQ(constraints[i].toAttribute, expected[i].attribute) << i;
        EXPECT_EQ(constraints[i].relation, expected[i].relation) << i;
        EXPECT_EQ(constraints[i].constant, expected[i].constant) << i;
    }

    // Frontmost in the window, in front of the bridge view controller's view.
    auto subviews = window().subviews();
    ASSERT_EQ(subviews.size(), 2u);
    // Subviews run from back to front, so the last one is drawn over the rest.
    EXPECT_EQ(subviews.back(), cover);
    EXPECT_EQ(cover->superview(), &window());
}

TEST_F(ShellTest, ResignThenBackgroundLaysOneCoverAndBecomingActiveRemovesIt)
{
    auto& scene = connected(windowScene);
    delegate->sceneWillResignActive(windowScene);
    auto first = scene.privacyCover();
    delegate->sceneDidEnterBackground(windowScene);
    // A third request while covered. The same object has to be in place afterwards, so the cover
    // is kept and not replaced by an equal one.
    delegate->sceneWillResignActive(windowScene);
    EXPECT_EQ(scene.privacyCover(), first);
    EXPECT_EQ(covers().size(), 1u);
    EXPECT_EQ(views.viewsMade, 2); // one cover and its label

    // Entering the foreground leaves it; only becoming active takes it away.
    delegate->sceneWillEnterForeground(windowScene);
    EXPECT_EQ(covers().size(), 1u);
    delegate->sceneDidBecomeActive(windowScene);
    EXPECT_EQ(scene.privacyCover(), nullptr);
    EXPECT_TRUE(covers().empty());
    // The test's own reference keeps the removed cover alive, so it can be asked whether it really
    // left the window.
    EXPECT_EQ(first->superview(), nullptr);
    // What remains is the bridge controller's view, which the removal must not touch.
    EXPECT_EQ(window().subviews().size(), 1u);
}

TEST_F(ShellTest, RemovalWithoutACoverDoesNothing)
{
    auto& scene = connected(windowScene);
    // This is the ordinary first activation after connecting, when no cover has been laid yet.
    delegate->sceneDidBecomeActive(windowScene);
    delegate->sceneDidDisconnect(windowScene);
    EXPECT_EQ(scene.privacyCover(), nullptr);
    EXPECT_EQ(window().subviews().size(), 1u);
    EXPECT_EQ(views.viewsMade, 0);
}

TEST_F(ShellTest, TheNextCoverIsBuiltFromTheWindowsBoundsAtThatMoment)
{
    auto& scene = connected(windowScene);
    delegate->sceneWillResignActive(windowScene);
    delegate->sceneDidBecomeActive(windowScene);
    // Resized while uncovered. A cover kept from the first time and shown again would still have
    // the old frame.
    window().setFrame({ 0, 0, 1024, 768 });
    delegate->sceneWillResignActive(windowScene);
    ASSERT_NE(scene.privacyCover(), nullptr);
    EXPECT_EQ(scene.privacyCover()->frame(), (platform::Rect { 0, 0, 1024, 768 }));
    EXPECT_EQ(covers().size(), 1u);
}

TEST_F(ShellTest, ACoveredWindowThatResizesStaysFullyCovered)
{
    auto& scene = connected(windowScene);
    delegate->sceneWillResignActive(windowScene);
    // No delegate callback follows the resize, so the cover has to follow the window by its
    // autoresizing mask.
    window().setFrame({ 0, 0, 1200, 500 });
    EXPECT_EQ(scene.privacyCover()->frame(), (platform::Rect { 0, 0, 1200, 500 }));
}

TEST_F(ShellTest, DisconnectingWhileCoveredEndsUncovered)
{
    auto& scene = connected(windowScene);
    // Goes to the background without resigning first, which shows that this callback lays the
    // cover by itself.
    delegate->sceneDidEnterBackground(windowScene);
    ASSERT_NE(scene.privacyCover(), nullptr);
    // Disconnecting takes the cover away too, so becoming active is not the one way to lose it.
    delegate->sceneDidDisconnect(windowScene);
    EXPECT_EQ(scene.privacyCover(), nullptr);
    EXPECT_TRUE(covers().empty());
    // The window stays referenced until the delegate goes.
    EXPECT_NE(delegate->window(), nullptr);
}

} // namespace
} // namespace calvento
