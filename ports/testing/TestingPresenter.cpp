/*
 * Stands in for the screen: it keeps the browsers and sheets it makes, journals shows and hides,
 * and completes them on a main-queue turn without drawing anything. A show goes through animate(),
 * then its completion runs, then the onShown hooks, which is where a scripted user's parked steps
 * are released. Shows, hides and sheet creation off the main queue are counted, not refused.
 */
#include "ports/testing/TestingPresenter.h"

namespace calvento::testing {

TestingPresenter::TestingPresenter(std::shared_ptr<platform::TaskQueue> mainQueue)
    : m_mainQueue(std::move(mainQueue))
    , m_root(std::make_shared<TestingRootController>())
{
}

std::shared_ptr<TestingPresenter> TestingPresenter::create(std::shared_ptr<platform::TaskQueue> mainQueue)
{
    auto presenter = std::make_shared<TestingPresenter>(std::move(mainQueue));
    // Needs a shared pointer to the presenter, which does not exist until construction has
    // finished, so the constructor cannot do this step.
    presenter->m_root->setSurface(presenter);
    return presenter;
}

std::shared_ptr<platform::InAppBrowser> TestingPresenter::makeBrowser(std::string url)
{
    auto browser = std::make_shared<TestingBrowser>(std::move(url));
    std::lock_guard lock(m_mutex);
    m_browsers.push_back(browser);
    return browser;
}

std::shared_ptr<platform::ShareSheet> TestingPresenter::makeShareSheet(std::vector<platform::ShareItem> items)
{
    checkMain();
    auto sheet = std::make_shared<TestingShareSheet>(std::move(items));
    // The style is chosen when the sheet is made; a later setWindowSize() leaves existing sheets
    // as they are.
    if (m_windowSize == WindowSize::Large)
        sheet->setModalPresentationStyle(platform::ModalPresentationStyle::Popover);
    m_sheets.push_back(sheet);
    return sheet;
}

std::string TestingPresenter::describe(platform::ViewController& controller) const
{
    std::string kind = dynamic_cast<platform::InAppBrowser*>(&controller) ? "Browser"
        : dynamic_cast<platform::ShareSheet*>(&controller)                ? "ShareSheet"
                                                                          : "Controller";
    if (controller.modalPresentationStyle() == platform::ModalPresentationStyle::Popover)
        kind += " popover";
    return kind;
}

void TestingPresenter::show(platform::ViewController& controller, platform::Animated animated, std::function<void()> done)
{
    checkMain();
    journal.push_back("show " + describe(controller) + (animated == platform::Animated::Yes ? " animated" : ""));
    // The queued task keeps neither the presenter nor the controller alive. The completion runs
    // regardless, and only the hooks are skipped when either has gone.
    animate([weakSelf = weak_from_this(), weak = controller.weak_from_this(), done = std::move(done)] {
        done();
        auto self = weakSelf.lock();
        auto shown = weak.lock();
        if (!self || !shown)
            return;
        // Loops over a copy because a hook may register another one and reallocate the list; the
        // newcomer first runs on the next show.
        auto hooks = self->onShown;
        for (auto& hook : hooks)
            hook(*shown);
    });
}

void TestingPresenter::checkMain()
{
    if (!m_mainQueue->isCurrent())
        ++m_offMain;
}

void TestingPresenter::animate(std::function<void()> done)
{
    if (m_hold) {
        m_inFlight.push_back(std::move(done));
        return;
    }
    // An animation takes one main-queue turn.
    m_mainQueue->post(std::move(done));
}

void TestingPresenter::finishAnimations()
{
    // Completions are only posted here, in the order they were started, so the queue must still be
    // pumped. The hold flag is untouched: while it is set, later shows and hides are parked again.
    auto inFlight = std::move(m_inFlight);
    m_inFlight.clear();
    for (auto& done : inFlight)
        m_mainQueue->post(std::move(done));
}

void TestingPresenter::hide(platform::ViewController& controller, platform::Animated animated, std::function<void()> done)
{
    checkMain();
    journal.push_back("hide " + describe(controller) + (animated == platform::Animated::Yes ? " animated" : ""));
    animate(std::move(done));
}

void TestingPresenter::later(std::function<void()> task) { m_mainQueue->post(std::move(task)); }

std::vector<std::shared_ptr<platform::ViewController>> TestingPresenter::chain() const
{
    std::vector<std::shared_ptr<platform::ViewController>> out;
    // After destroyRoot() the chain is empty, so topmost() gives null and a scripted step for now
    // returns false.
    if (!m_root)
        return out;
    // If the root presents a browser that presents a sheet, the result is browser, then sheet, and
    // topmost() is the sheet.
    for (auto c = m_root->presentedViewController(); c; c = c->presentedViewController())
        out.push_back(c);
    return out;
}

std::shared_ptr<platform::ViewController> TestingPresenter::topmost() const
{
    auto c = chain();
    return c.empty() ? nullptr : c.back();
}

std::vector<std::shared_ptr<TestingBrowser>> TestingPresenter::browsers() const
{
    // Copied under the lock because makeBrowser() may append from another thread.
    std::lock_guard lock(m_mutex);
    return m_browsers;
}

} // namespace calvento::testing
