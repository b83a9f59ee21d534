/*
 * Drives the chain of presented view controllers through a testing presenter whose work waits in a
 * pump's queue. A call to present() or dismiss() changes the chain at once, while completions and
 * delegate calls come when runUntilIdle() drains the queue, so the tests check state on both sides
 * of that call. The last two tests need no pump: they check properties that presentation relies
 * on, such as the popover controller and the rectangle it points at.
 */
#include "bridge/PopoverPlacement.h"
#include "platform/presentation/Presentation.h"
#include "ports/testing/ManualQueue.h"
#include "ports/testing/TestingPresenter.h"

#include <gtest/gtest.h>

using namespace calvento;
using namespace calvento::platform;
using calvento::testing::Pump;
using calvento::testing::TestingPresenter;

namespace {

class Plain final : public ViewController { };

// Stores the addresses in call order, so a test can check both how often it was told and about
// which controller. The pointers own nothing and are just compared.
class RecordingDelegate final : public PresentationDelegate {
public:
    void presentationControllerDidDismiss(ViewController& presented) override { dismissed.push_back(&presented); }
    std::vector<ViewController*> dismissed;
};

class PresentationTest : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared, and each of these needs the one
    // before it: the presenter takes a queue from the pump, and the root comes from the presenter.
    std::shared_ptr<Pump> pump = std::make_shared<Pump>();
    std::shared_ptr<TestingPresenter> presenter = TestingPresenter::create(pump->makeQueue("main"));
    std::shared_ptr<ViewController> root = presenter->root();
};

} // namespace

TEST_F(PresentationTest, TheChainGrowsOnlyAtItsTopAndCompletesAfterTheAnimation)
{
    auto a = std::make_shared<Plain>();
    auto b = std::make_shared<Plain>();
    int completed = 0;
    EXPECT_TRUE(root->present(a, Animated::Yes, [&] { ++completed; }));
    EXPECT_EQ(completed, 0) << "completion ran inside present()";
    EXPECT_FALSE(root->present(b, Animated::Yes, [&] { ++completed; })) << "the root already presents one";
    // Refused because a is already in the chain and cannot be presented a second time, not even by
    // itself.
    EXPECT_FALSE(a->present(a, Animated::Yes, nullptr));
    // Accepted although a's own animation has not been pumped yet: a controller counts as
    // presented as soon as present() returns.
    EXPECT_TRUE(a->present(b, Animated::No, [&] { ++completed; }));
    EXPECT_FALSE(root->present(b, Animated::Yes, nullptr)) << "already presented";
    pump->runUntilIdle();
    // Three calls passed a counting completion, but the refused one never runs its own, hence 2.
    EXPECT_EQ(completed, 2);
    // The chain lists presented controllers from the bottom up and leaves out the root.
    EXPECT_EQ(presenter->chain(), (std::vector<std::shared_ptr<ViewController>> { a, b }));
    EXPECT_EQ(b->presentingViewController(), a);
}

TEST_F(PresentationTest, DismissTakesEverythingAboveAndCompletesOnce)
{
    auto a = std::make_shared<Plain>();
    auto b = std::make_shared<Plain>();
    root->present(a, Animated::Yes, nullptr);
    a->present(b, Animated::Yes, nullptr);
    pump->runUntilIdle();
    presenter->journal.clear();
    int completed = 0;
    // A controller that presents nothing asks its presenter.
    b->dismiss(Animated::Yes, [&] { ++completed; });
    EXPECT_EQ(a->presentedViewController(), nullptr) << "the chain is cut at once";
    pump->runUntilIdle();
    EXPECT_EQ(completed, 1);
    // The request went to a, which gave up b but stays presented itself.
    EXPECT_EQ(presenter->chain().size(), 1u);

    a->present(b, Animated::Yes, nullptr);
    pump->runUntilIdle();
    // Drops the entries of the earlier steps, so the comparison below sees the hides of one
    // dismissal.
    presenter->journal.clear();
    root->dismiss(Animated::Yes, [&] { ++completed; });
    pump->runUntilIdle();
    EXPECT_EQ(completed, 2);
    EXPECT_TRUE(presenter->chain().empty());
    // Both a and b are hidden, one entry each, while the single completion raised the count from 1
    // to 2.
    EXPECT_EQ(presenter->journal, (std::vector<std::string> { "hide Controller animated", "hide Controller animated" }));

    // Nothing to dismiss: the completion still runs, later.
    root->dismiss(Animated::Yes, [&] { ++completed; });
    EXPECT_EQ(completed, 2);
    pump->runUntilIdle();
    EXPECT_EQ(completed, 3);
}

TEST_F(PresentationTest, TheUserDismissingAPopoverTellsItsDelegateAfterItIsGone)
{
    auto popover = std::make_shared<Plain>();
    auto delegate = std::make_shared<RecordingDelegate>();
    popover->setModalPresentationStyle(ModalPresentationStyle::Popover);
    // The style has to be set first, since popoverPresentationController() is null for a
    // controller of another style.
    popover->popoverPresentationController()->delegate = delegate;
    root->present(popover, Animated::Yes, nullptr);
    pump->runUntilIdle();
    // The chain is cut inside this call, but the delegate hears of it only from the queue.
    popover->userDidDismissPopover();
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_TRUE(delegate->dismissed.empty());
    pump->runUntilIdle();
    EXPECT_EQ(delegate->dismissed, std::vector<ViewController*> { popover.get() });
    popover->userDidDismissPopover(); // no longer presented: nothing
    pump->runUntilIdle();
    EXPECT_EQ(delegate->dismissed.size(), 1u);
}

TEST_F(PresentationTest, ThePopoverControllerExistsOnlyForThePopoverStyle)
{
    Plain c;
    EXPECT_EQ(c.popoverPresentationController(), nullptr);
    c.setModalPresentationStyle(ModalPresentationStyle::Popover);
    EXPECT_NE(c.popoverPresentationController(), nullptr);
    c.setModalPresentationStyle(ModalPresentationStyle::FullScreen);
    // Going back to another style takes the popover controller away again, so a pointer to it
    // should not be kept across a style change.
    EXPECT_EQ(c.popoverPresentationController(), nullptr);
    // The numeric values are pinned too, so reordering the enumerators breaks this test.
    EXPECT_EQ(static_cast<int>(ModalPresentationStyle::FullScreen), 0);
    EXPECT_EQ(static_cast<int>(ModalPresentationStyle::Popover), 7);
}

TEST_F(PresentationTest, CentredPlacementWithAndWithoutASize)
{
    auto c = std::make_shared<Plain>();
    c->setModalPresentationStyle(ModalPresentationStyle::Popover);
    presenter->root()->bounds = Rect { 10, 20, 200, 100 };
    placeCenteredPopover(*c, root);
    EXPECT_EQ(c->preferredContentSize(), std::nullopt);
    // The source is an empty rectangle at the centre of the bounds: 10 + 200 / 2 = 110 and 20 +
    // 100 / 2 = 70.
    EXPECT_EQ(c->popoverPresentationController()->sourceRect, (Rect { 110, 70, 0, 0 }));
    EXPECT_EQ(c->popoverPresentationController()->permittedArrowDirections, kArrowDirectionNone);
    placeCenteredPopover(*c, root, Size { 320, 240 });
    EXPECT_EQ(c->preferredContentSize(), (Size { 320, 240 }));

    // No bridge view controller, or one without a view: only the size.
    auto d = std::make_shared<Plain>();
    d->setModalPresentationStyle(ModalPresentationStyle::Popover);
    // Without bounds there is no centre to compute, so the source rectangle stays unset and the
    // arrow directions keep their default, as they do for a null controller.
    presenter->root()->bounds.reset();
    placeCenteredPopover(*d, root, Size { 1, 2 });
    placeCenteredPopover(*d, nullptr, Size { 1, 2 });
    EXPECT_EQ(d->popoverPresentationController()->sourceRect, std::nullopt);
    EXPECT_EQ(d->popoverPresentationController()->permittedArrowDirections, kArrowDirectionAny);
    EXPECT_EQ(d->preferredContentSize(), (Size { 1, 2 }));
}
