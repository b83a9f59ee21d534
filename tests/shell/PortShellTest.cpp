// The whole shell built on the testing port: the scene's life as the window
// lives it, services reached through the shell's own bridge, URLs handed to
// the running application, and what the notification agent is told.

#include "App/Shell.h"
#include "platform/notifications/NotificationAgentFiles.h"
#include "platform/notifications/SqliteUserNotificationStore.h"
#include "ports/testing/SceneDriver.h"
#include "ports/testing/TestingPort.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <unistd.h>

namespace calvento {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::SceneDriver;
using testing::TestingPort;

constexpr const char* kBundleId = "app.calvento.porttest";

// A scratch home for the shell's per-user files (container, notification
// store, agent registration), a bundle in it, and the environment pointed
// there for the test's life.
class ScratchHome {
public:
    ScratchHome()
        : m_root(fs::temp_directory_path() / ("calvento-port-" + std::to_string(::getpid())))
    {
        fs::remove_all(m_root);
        for (auto [name, folder] : { std::pair { "HOME", "home" }, { "XDG_DATA_HOME", "data" },
                 { "XDG_STATE_HOME", "state" }, { "XDG_CONFIG_HOME", "config" } }) {
            if (const char* value = std::getenv(name))
                m_saved.emplace_back(name, std::string(value));
            else
                m_saved.emplace_back(name, std::nullopt);
            fs::create_directories(m_root / folder);
            setenv(name, (m_root / folder).c_str(), 1);
        }
        auto bundle = m_root / "bundle";
        fs::create_directories(bundle / "public");
        std::ofstream(bundle / "public" / "index.html") << "<!doctype html>";
        std::ofstream(bundle / "Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
               "<key>CFBundleDisplayName</key><string>Port Test</string>\n"
               "<key>CFBundleIdentifier</key><string>"
            << kBundleId
            << "</string>\n"
               "<key>CFBundleVersion</key><string>7</string>\n"
               "<key>CFBundleShortVersionString</key><string>1.2</string>\n"
               "</dict></plist>\n";
    }
    ~ScratchHome()
    {
        for (auto& [name, value] : m_saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    ScratchHome(const ScratchHome&) = delete;
    ScratchHome& operator=(const ScratchHome&) = delete;

    fs::path bundle() const { return m_root / "bundle"; }
    fs::path root() const { return m_root; }

private:
    fs::path m_root;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

class PortShellTest : public ::testing::Test {
protected:
    // Builds the shell on the port, as a port's program does, and starts it.
    void build(bool separateInstance = false, std::optional<std::string> launchUrl = std::nullopt)
    {
        auto bundle = platform::Bundle::open(home.bundle(), { "en" });
        ASSERT_TRUE(bundle.ok()) << bundle.error().description;
        Shell::Options options;
        options.bundle = *bundle;
        options.launchUrl = std::move(launchUrl);
        options.separateInstance = separateInstance;
        auto made = Shell::create(port, std::move(options));
        ASSERT_TRUE(made.ok()) << made.error().description;
        shell = std::move(made).value();
        shell->observeCallbacks([this](std::string_view callback, bool covered) {
            callbacks.push_back(std::string(callback) + (covered ? " covered" : ""));
        });
        shell->launch();
        port.harness.runUntilIdle();
    }
    std::vector<std::string> takeCallbacks() { return std::exchange(callbacks, {}); }

    // Declared in the order a port's program holds them: the port outlives the shell.
    ScratchHome home;
    TestingPort port;
    std::unique_ptr<Shell> shell;
    std::vector<std::string> callbacks;
};

TEST_F(PortShellTest, TheShellIsAssembledFromThePortAlone)
{
    ASSERT_NO_FATAL_FAILURE(build());
    EXPECT_EQ(port.shell, shell.get());
    EXPECT_EQ(port.readyCenter, shell->notificationCenter());
    // The default container of the bundle, under the user's data folder.
    EXPECT_EQ(shell->container()->root(), platform::Container::defaultRoot(kBundleId));
    EXPECT_TRUE(fs::is_directory(shell->container()->root()));
    // Every shipped service is announced, in order.
    std::vector<std::string> services;
    auto table = shell->bridge()->serviceTable();
    ASSERT_NE(table.asArray(), nullptr);
    for (auto& entry : *table.asArray())
        services.emplace_back(entry.asObject()->getString("name", ""));
    EXPECT_EQ(services, (std::vector<std::string> { "App", "Browser", "Share", "Filesystem", "LocalNotifications" }));
    // Nothing is connected before the application is activated.
    EXPECT_FALSE(shell->lifecycle().hasScene());
    EXPECT_EQ(port.windowScenesMade, 0);
}

// Each window event, in order, and the scene callbacks it makes with the
// cover after each; the App service tells the page the same story.
TEST_F(PortShellTest, ASceneDrivenThroughItsLifecycleCoversTheWindowWhenItIsNotActive)
{
    ASSERT_NO_FATAL_FAILURE(build());
    SceneDriver driver(shell->lifecycle());
    driver.connect();
    ASSERT_EQ(port.pages.size(), 1u);
    ASSERT_NE(shell->window(), nullptr);
    EXPECT_EQ(shell->window()->rootViewController(), port.pages.front().lock());
    EXPECT_EQ(takeCallbacks(), (std::vector<std::string> { "sceneWillConnect" }));
    port.harness.listen("App", "appStateChange");

    struct Step {
        const char* what;
        std::function<void()> event;
        std::vector<std::string> callbacks;
        bool covered;
    };
    const std::vector<Step> steps {
        { "focus", [&] { driver.focus(); }, { "sceneDidBecomeActive" }, false },
        { "unfocus", [&] { driver.unfocus(); }, { "sceneWillResignActive covered" }, true },
        { "minimise", [&] { driver.minimise(); }, { "sceneDidEnterBackground covered" }, true },
        { "restore", [&] { driver.restore(); }, { "sceneWillEnterForeground covered" }, true },
        { "focus again", [&] { driver.focus(); }, { "sceneDidBecomeActive" }, false },
        { "quit with the window up", [&] { shell->closeScene(); },
            { "sceneWillResignActive covered", "sceneDidEnterBackground covered", "sceneDidDisconnect" }, false },
        { "close after quitting", [&] { driver.close(); }, {}, false },
    };
    for (auto& step : steps) {
        step.event();
        port.harness.runUntilIdle();
        EXPECT_EQ(takeCallbacks(), step.callbacks) << step.what;
        EXPECT_EQ(shell->covered(), step.covered) << step.what;
    }
    std::vector<bool> states;
    for (auto& event : port.harness.eventsNamed("appStateChange"))
        if (auto* data = event.data ? event.data->asObject() : nullptr)
            states.push_back(data->getBool("isActive", false));
    EXPECT_EQ(states, (std::vector<bool> { true, false, true, false }));

    shell->terminate();
    EXPECT_EQ(takeCallbacks(), (std::vector<std::string> { "applicationWillTerminate" }));
}

TEST_F(PortShellTest, AServiceCallReachesTheShellsServicesThroughItsBridge)
{
    ASSERT_NO_FATAL_FAILURE(build());
    shell->activate();
    port.harness.runUntilIdle();
    ASSERT_EQ(port.windowScenesMade, 1);

    auto info = port.harness.callAndRun("App", "getInfo");
    ASSERT_TRUE(info->finished());
    ASSERT_FALSE(info->last().isRejection()) << info->last().message();
    auto* result = info->last().resultObject();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->getString("name", ""), "Port Test");
    EXPECT_EQ(result->getString("id", ""), kBundleId);
    EXPECT_EQ(result->getString("version", ""), "1.2");

    // The Filesystem service writes into the shell's container.
    auto written = port.harness.callAndRun("Filesystem", "writeFile",
        Object { { "path", "note.txt" }, { "directory", "DOCUMENTS" }, { "data", "hello" }, { "encoding", "utf8" } });
    ASSERT_TRUE(written->finished());
    ASSERT_FALSE(written->last().isRejection()) << written->last().message();
    std::ifstream file(shell->container()->directory(platform::ContainerDirectory::Documents) / "note.txt");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "hello");
}

// A URL that starts the application arrives with the connection; one handed
// to it later opens in the scene (https: as a universal link) and brings the
// window to the front.
TEST_F(PortShellTest, URLsReachTheSceneAndTheAppService)
{
    ASSERT_NO_FATAL_FAILURE(build(false, "calvento://start"));
    shell->activate();
    port.harness.runUntilIdle();
    auto launch = port.harness.callAndRun("App", "getLaunchUrl");
    ASSERT_NE(launch->last().resultObject(), nullptr);
    EXPECT_EQ(launch->last().resultObject()->getString("url", ""), "calvento://start");
    EXPECT_EQ(port.windowsPresented, 0);

    port.harness.listen("App", "appUrlOpen");
    port.harness.clearEvents();
    takeCallbacks();
    shell->openUrl("calvento://later");
    shell->openUrl("https://example.com/item");
    port.harness.runUntilIdle();
    EXPECT_EQ(takeCallbacks(), (std::vector<std::string> { "sceneOpenUrlContexts", "sceneContinueUserActivity" }));
    std::vector<std::string> opened;
    for (auto& event : port.harness.eventsNamed("appUrlOpen"))
        if (auto* data = event.data ? event.data->asObject() : nullptr)
            opened.emplace_back(data->getString("url", ""));
    EXPECT_EQ(opened, (std::vector<std::string> { "calvento://later", "https://example.com/item" }));
    EXPECT_EQ(port.windowsPresented, 2);

    // A second start shows the window it has.
    shell->activate();
    EXPECT_EQ(port.windowsPresented, 3);
    EXPECT_EQ(port.windowScenesMade, 1);
}

// The running instance keeps the agent: told at the start, registered and
// handed the store at the first schedule, and handed what is pending at the end.
TEST_F(PortShellTest, TheNotificationAgentIsToldWhatIsPending)
{
    port.openLabel = "\u00D6ffnen"; // the application's language, which the agent does not know
    ASSERT_NO_FATAL_FAILURE(build());
    const std::string id = kBundleId;
    EXPECT_EQ(port.agentJournal, (std::vector<std::string> { "keep " + id }));
    ASSERT_TRUE(port.agentPending);
    EXPECT_FALSE(port.agentPending());
    auto storeFolder = platform::SqliteUserNotificationStore::defaultPath(id)->parent_path();
    auto record = platform::readLaunchRecord(storeFolder);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->program, port.programPath);
    EXPECT_EQ(record->bundle, home.bundle());
    EXPECT_EQ(record->openLabel, port.openLabel);

    shell->activate();
    port.harness.runUntilIdle();
    auto at = Date { port.harness.clock->now().time + 1h };
    auto scheduled = port.harness.callAndRun("LocalNotifications", "schedule",
        Object { { "notifications",
            Array { Object { { "id", 5 }, { "title", "Later" }, { "body", "Body" }, { "schedule", Object { { "at", at } } } } } } });
    ASSERT_TRUE(port.harness.runUntil([&] { return scheduled->finished(); }));
    ASSERT_FALSE(scheduled->last().isRejection()) << scheduled->last().message();
    port.harness.runUntil([&] { return port.agentJournal.size() >= 2; });
    // The first schedule tells the agent without waiting for it.
    EXPECT_EQ(port.agentJournal, (std::vector<std::string> { "keep " + id, "hand over soon " + id }));
    EXPECT_TRUE(port.agentPending());
    auto registration = platform::notificationAgentRegistrationPaths();
    ASSERT_TRUE(registration.ok());
    // The registration starts the agent's program, the launch record this one.
    std::ifstream service(registration->dbusService);
    std::string serviceText(std::istreambuf_iterator<char>(service), {});
    EXPECT_NE(serviceText.find("\nExec=" + port.agentProgramPath.string() + "\n"), std::string::npos) << serviceText;

    shell->shutdown();
    EXPECT_EQ(port.agentJournal,
        (std::vector<std::string> { "keep " + id, "hand over soon " + id, "stop keeping", "hand over " + id }));
}

// A second instance beside the running one keeps its notifications in
// memory and leaves the agent and the launch record alone.
TEST_F(PortShellTest, ASeparateInstanceLeavesTheAgentAlone)
{
    ASSERT_NO_FATAL_FAILURE(build(true));
    shell->activate();
    port.harness.runUntilIdle();
    auto scheduled = port.harness.callAndRun("LocalNotifications", "schedule",
        Object { { "notifications", Array { Object { { "id", 6 }, { "title", "Later" }, { "body", "Body" },
                                         { "schedule", Object { { "at", Date { port.harness.clock->now().time + 1h } } } } } } } });
    ASSERT_TRUE(port.harness.runUntil([&] { return scheduled->finished(); }));
    ASSERT_FALSE(scheduled->last().isRejection()) << scheduled->last().message();
    shell->shutdown();
    EXPECT_TRUE(port.agentJournal.empty());
    auto storeFolder = platform::SqliteUserNotificationStore::defaultPath(kBundleId)->parent_path();
    EXPECT_FALSE(platform::readLaunchRecord(storeFolder));
    EXPECT_FALSE(fs::exists(platform::SqliteUserNotificationStore::defaultPath(kBundleId).value()));
}

} // namespace
} // namespace calvento
