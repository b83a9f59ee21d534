/*
 * Supplies the shell with in-memory pages and window scenes and records its requests for a test to
 * inspect. Creating a page attaches its bridge to the port's harness, and destroying the page
 * detaches it.
 */
#include "ports/testing/TestingPort.h"

namespace calvento::testing {

TestingBridgeViewController::TestingBridgeViewController(std::shared_ptr<Bridge> bridge, BridgeHarness& harness)
    : m_bridge(std::move(bridge))
{
    harness.attach(m_bridge);
}

TestingBridgeViewController::~TestingBridgeViewController() { m_bridge->setHost(nullptr); }

TestingPort::TestingPort() = default;

TestingPort::~TestingPort() = default;

std::shared_ptr<platform::ContentViewController> TestingPort::makeBridgeViewController(std::shared_ptr<Bridge> bridge)
{
    auto page = std::make_shared<TestingBridgeViewController>(std::move(bridge), harness);
    // Stored weakly, so the list doesn't keep a closed page alive.
    pages.push_back(page);
    return page;
}

std::unique_ptr<platform::WindowScene> TestingPort::makeWindowScene(SceneLifecycle&)
{
    ++windowScenesMade;
    return std::make_unique<MemoryWindowScene>();
}

void TestingPort::keepWhilePending(const std::string& bundleIdentifier, std::function<bool()> pending)
{
    agentJournal.push_back("keep " + bundleIdentifier);
    // A later call replaces the earlier predicate, while the journal keeps both entries.
    agentPending = std::move(pending);
}

void TestingPort::stopKeeping()
{
    agentJournal.push_back("stop keeping");
    agentPending = nullptr;
}

} // namespace calvento::testing
