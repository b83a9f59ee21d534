#pragma once

// The fixture the Browser and Share contract tests share: both services on a
// testing presenter, driven through the bridge, with a scripted user. No
// presentation call may come from off the main queue.

#include "ports/testing/BridgeHarness.h"
#include "ports/testing/ScriptedUser.h"
#include "ports/testing/TestingPresenter.h"
#include "services/browser/BrowserService.h"
#include "services/share/ShareService.h"

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

namespace calvento::testing {

class PresentationServicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        presenter = TestingPresenter::create(h.mainQueue);
        user = std::make_unique<ScriptedUser>(presenter);
        h.addService("Browser", [this](Bridge&) { return browser::makeBrowserService({ h.mainQueue, presenter }); });
        h.addService("Share", [this](Bridge&) { return share::makeShareService({ h.mainQueue, presenter }); });
        h.start();
    }

    void TearDown() override { EXPECT_EQ(presenter->offMainCalls(), 0u); }

    // Rejected with this message and no code.
    static void expectRejected(const CallRecord& rec, std::string_view message, std::string_view what)
    {
        ASSERT_TRUE(rec.finished()) << what;
        ASSERT_TRUE(rec.last().isRejection()) << what;
        EXPECT_EQ(rec.last().message(), message) << what;
        EXPECT_EQ(rec.last().code(), std::nullopt) << what;
    }

    BridgeHarness h;
    std::shared_ptr<TestingPresenter> presenter;
    std::unique_ptr<ScriptedUser> user;
};

} // namespace calvento::testing
