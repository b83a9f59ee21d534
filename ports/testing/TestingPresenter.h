#pragma once

// An in-memory presentation context: a root controller standing for the
// bridge view controller, a surface whose animations take one main-queue
// turn, and a browser and share sheet that only a ScriptedUser drives. The
// journal records every show and hide so tests can check the order.

#include "platform/presentation/PresentationContext.h"
#include "platform/TaskQueue.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace calvento::testing {

class TestingRootController final : public platform::ViewController {
public:
    std::optional<platform::Rect> bounds { platform::Rect { 0, 0, 1280, 800 } };
    std::optional<platform::Rect> viewBounds() const override { return bounds; }
};

class TestingBrowser final : public platform::InAppBrowser {
public:
    using InAppBrowser::InAppBrowser;
    void finishInitialLoad(bool succeeded) { reportLoadEnded(succeeded); }
    void pressDone() { reportDone(); }
    bool isShown() const { return m_shown; }
    std::optional<platform::Rect> viewBounds() const override { return platform::Rect { 0, 0, 1280, 800 }; }

private:
    void didAppear() override { m_shown = true; }
    void didDisappear() override { m_shown = false; }
    bool m_shown { false };
};

class TestingShareSheet final : public platform::ShareSheet {
public:
    using ShareSheet::ShareSheet;
    void finish(std::optional<std::string> type, bool completed, std::optional<Error> error)
    {
        end(std::move(type), completed, std::move(error));
    }
    std::optional<platform::Rect> viewBounds() const override { return platform::Rect { 0, 0, 400, 300 }; }
};

enum class WindowSize { Compact, Large };

class TestingPresenter final : public platform::PresentationContext, public platform::PresentationSurface,
                               public std::enable_shared_from_this<TestingPresenter> {
public:
    // Made with create(), which gives the root its surface.
    static std::shared_ptr<TestingPresenter> create(std::shared_ptr<platform::TaskQueue> mainQueue);
    explicit TestingPresenter(std::shared_ptr<platform::TaskQueue> mainQueue);

    // PresentationContext
    std::shared_ptr<platform::ViewController> rootViewController() const override { return m_root; }
    std::shared_ptr<platform::InAppBrowser> makeBrowser(std::string url) override;
    std::shared_ptr<platform::ShareSheet> makeShareSheet(std::vector<platform::ShareItem> items) override;

    // PresentationSurface
    void show(platform::ViewController& controller, platform::Animated animated, std::function<void()> done) override;
    void hide(platform::ViewController& controller, platform::Animated animated, std::function<void()> done) override;
    void later(std::function<void()> task) override;

    std::shared_ptr<TestingRootController> root() const { return m_root; }
    // The bridge view controller goes away (the window closed).
    void destroyRoot() { m_root.reset(); }
    // Share sheets on a large window are shown as popovers.
    void setWindowSize(WindowSize size) { m_windowSize = size; }
    // While held, shows and hides stay in flight until finishAnimations().
    void holdAnimations(bool hold) { m_hold = hold; }
    size_t animationsInFlight() const { return m_inFlight.size(); }
    void finishAnimations();
    // Surface and sheet calls made off the main thread: always a fault.
    size_t offMainCalls() const { return m_offMain; }

    // The presented controllers above the root, bottom-up.
    std::vector<std::shared_ptr<platform::ViewController>> chain() const;
    std::shared_ptr<platform::ViewController> topmost() const;
    std::vector<std::shared_ptr<TestingBrowser>> browsers() const;
    std::vector<std::shared_ptr<TestingShareSheet>> sheets() const { return m_sheets; }

    // "show Browser popover animated", "hide ShareSheet", ... in order.
    std::vector<std::string> journal;
    // Runs after each controller has been shown (and its completion has run).
    std::vector<std::function<void(platform::ViewController&)>> onShown;

private:
    std::string describe(platform::ViewController& controller) const;
    void animate(std::function<void()> done);
    void checkMain();

    std::shared_ptr<platform::TaskQueue> m_mainQueue;
    std::shared_ptr<TestingRootController> m_root;
    WindowSize m_windowSize { WindowSize::Compact };
    bool m_hold { false };
    std::vector<std::function<void()>> m_inFlight;
    size_t m_offMain { 0 };
    mutable std::mutex m_mutex; // browsers are made on the service's queue
    std::vector<std::shared_ptr<TestingBrowser>> m_browsers;
    std::vector<std::shared_ptr<TestingShareSheet>> m_sheets;
};

} // namespace calvento::testing
