#pragma once

// The testing port: the whole shell on pumped queues, a virtual clock,
// in-memory views and presenters, a scripted permission prompt and a
// notification agent that only records what it is told. The bridge view
// controller it makes hands the bridge to its harness, so a test calls the
// shell's services as the page does; a SceneDriver over shell.lifecycle()
// plays the window's life.

#include "App/Port.h"
#include "ports/testing/BridgeHarness.h"
#include "ports/testing/MemoryViews.h"
#include "ports/testing/NotificationTesting.h"
#include "ports/testing/TestingPresenter.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace calvento::testing {

// The page of a window on the testing port: the bridge's web host is the
// harness while it lives.
class TestingBridgeViewController final : public platform::ContentViewController {
public:
    TestingBridgeViewController(std::shared_ptr<Bridge> bridge, BridgeHarness& harness);
    ~TestingBridgeViewController() override;

    std::shared_ptr<platform::View> view() override { return m_content.view(); }
    std::optional<platform::Rect> viewBounds() const override { return m_content.viewBounds(); }

private:
    std::shared_ptr<Bridge> m_bridge;
    MemoryViewController m_content;
};

class TestingPort final : public Port, public NotificationAgentLink {
public:
    TestingPort();
    ~TestingPort() override;
    TestingPort(const TestingPort&) = delete;
    TestingPort& operator=(const TestingPort&) = delete;

    // Queues, clock, cookies and the page's end of the bridge.
    BridgeHarness harness;
    MemoryViewFactory viewFactory;
    std::shared_ptr<TestingPresenter> presenter { TestingPresenter::create(harness.mainQueue) };
    std::shared_ptr<ScriptedPermissionPrompt> prompt { std::make_shared<ScriptedPermissionPrompt>() };
    std::shared_ptr<RecordingNotificationPresenter> notifications { std::make_shared<RecordingNotificationPresenter>() };
    // Without an agent, notifications fire only while the application runs.
    bool hasAgent { true };
    // The program the agent would start again.
    std::filesystem::path programPath { "/usr/bin/calvento" };
    // The agent's program, which its registrations name.
    std::filesystem::path agentProgramPath { "/usr/lib/calvento/calvento-agent" };
    std::string openLabel { "Open" }; // a notification's default action, in the application's language
    // What the agent was told, in order: "release ID", "keep ID",
    // "hand over soon ID", "stop keeping", "hand over ID".
    std::vector<std::string> agentJournal;
    // While kept: whether the shell says notifications are pending.
    std::function<bool()> agentPending;

    // What the port was asked for.
    Shell* shell { nullptr };
    int windowScenesMade { 0 };
    int windowsPresented { 0 };
    std::vector<std::weak_ptr<TestingBridgeViewController>> pages;
    std::shared_ptr<platform::LocalUserNotificationCenter> readyCenter;

    // Port
    std::shared_ptr<platform::TaskQueue> mainQueue() override { return harness.mainQueue; }
    platform::QueueFactory& queues() override { return harness.queues; }
    std::shared_ptr<platform::Clock> clock() override { return harness.clock; }
    void prepare(Shell& shell) override { this->shell = &shell; }
    std::shared_ptr<platform::PresentationContext> presentationContext() override { return presenter; }
    std::shared_ptr<platform::NotificationPermissionPrompt> notificationPermissionPrompt() override { return prompt; }
    std::shared_ptr<platform::NotificationPresenter> notificationPresenter() override { return notifications; }
    NotificationAgentLink* notificationAgent() override { return hasAgent ? this : nullptr; }
    std::string applicationIcon() override { return {}; }
    std::string notificationOpenLabel() override { return openLabel; }
    void notificationCenterReady(const std::shared_ptr<platform::LocalUserNotificationCenter>& center) override
    {
        readyCenter = center;
    }
    std::shared_ptr<platform::CookieStore> cookieStore() override { return harness.cookies; }
    platform::ViewFactory& views() override { return viewFactory; }
    std::shared_ptr<platform::ContentViewController> makeBridgeViewController(std::shared_ptr<Bridge> bridge) override;
    std::unique_ptr<platform::WindowScene> makeWindowScene(SceneLifecycle& lifecycle) override;
    void presentWindow() override { ++windowsPresented; }

    // NotificationAgentLink
    Result<std::filesystem::path> program() override { return programPath; }
    Result<std::filesystem::path> agentProgram() override { return agentProgramPath; }
    void askToRelease(const std::string& bundleIdentifier) override { agentJournal.push_back("release " + bundleIdentifier); }
    void handOver(const std::string& bundleIdentifier) override { agentJournal.push_back("hand over " + bundleIdentifier); }
    void handOverSoon(const std::string& bundleIdentifier) override
    {
        agentJournal.push_back("hand over soon " + bundleIdentifier);
    }
    void keepWhilePending(const std::string& bundleIdentifier, std::function<bool()> pending) override;
    void stopKeeping() override;
};

} // namespace calvento::testing
