/*
 * Keeps the chain of presented controllers and drives the surface to match. A controller holds the
 * one it presents strongly and its presenter weakly; a surface is found by walking those weak
 * links towards the root. Links change before the surface is asked to show or hide, so code
 * running meanwhile sees the new chain. Dismissal collects the controllers from the bottom up,
 * cuts their links, hides them from the top and then runs didDisappear on each.
 */
#include "platform/presentation/Presentation.h"

#include <vector>

namespace calvento::platform {

namespace {

// Hides the controllers top-down, one after the other, then runs `done`.
void hideInTurn(std::shared_ptr<PresentationSurface> surface, std::vector<std::shared_ptr<ViewController>> stack,
    Animated animated, std::function<void()> done)
{
    if (stack.empty() || !surface) {
        if (done)
            done();
        return;
    }
    auto top = stack.back();
    stack.pop_back();
    // The next hide starts from this one's completion, so two never overlap. The callback holds
    // the surface and the remaining controllers, keeping them alive between steps.
    surface->hide(*top, animated, [surface, stack = std::move(stack), animated, done = std::move(done)]() mutable {
        hideInTurn(std::move(surface), std::move(stack), animated, std::move(done));
    });
}

} // namespace

// Setting Popover again keeps the anchor and delegate already configured; any other style discards
// them and invalidates pointers from popoverPresentationController.
void ViewController::setModalPresentationStyle(ModalPresentationStyle style)
{
    m_style = style;
    if (style == ModalPresentationStyle::Popover) {
        if (!m_popover)
            m_popover.emplace();
    } else {
        m_popover.reset();
    }
}

PopoverPresentation* ViewController::popoverPresentationController()
{
    return m_popover ? &*m_popover : nullptr;
}

std::shared_ptr<PresentationSurface> ViewController::surface() const
{
    if (auto surface = m_surface.lock())
        return surface;
    if (auto presenter = m_presenting.lock())
        return presenter->surface();
    return nullptr;
}

bool ViewController::present(std::shared_ptr<ViewController> controller, Animated animated, std::function<void()> completion)
{
    if (!controller || controller.get() == this || m_presented || controller->m_presenting.lock())
        return false;
    auto surface = this->surface();
    if (!surface)
        return false;
    m_presented = controller;
    controller->m_presenting = weak_from_this();
    // The controller is held weakly here, so the caller's completion still runs if it has gone by
    // then.
    surface->show(*controller, animated, [weak = std::weak_ptr(controller), completion = std::move(completion)] {
        if (auto c = weak.lock())
            c->didAppear();
        if (completion)
            completion();
    });
    return true;
}

void ViewController::dismiss(Animated animated, std::function<void()> completion)
{
    if (!m_presented) {
        if (auto presenter = m_presenting.lock()) {
            presenter->dismiss(animated, std::move(completion));
            return;
        }
        // Nothing to dismiss: the completion still runs, after this call returns.
        if (auto surface = this->surface())
            surface->later(std::move(completion));
        else if (completion)
            completion();
        return;
    }
    auto surface = this->surface();
    // The chain is cut at once so that what comes next sees it gone.
    std::vector<std::shared_ptr<ViewController>> stack;
    // The vector's strong references keep the controllers alive once the links between them are
    // cut.
    for (auto c = m_presented; c; c = c->m_presented)
        stack.push_back(c);
    for (auto& c : stack)
        c->m_presenting.reset();
    for (auto& c : stack)
        c->m_presented.reset();
    m_presented.reset();
    auto notify = [stack, completion = std::move(completion)] {
        for (auto& c : stack)
            c->didDisappear();
        if (completion)
            completion();
    };
    hideInTurn(surface, stack, animated, std::move(notify));
}

void ViewController::detachFromPresenter()
{
    // The presenter's link is cleared only if it still points here, so another controller's
    // presentation is left alone.
    if (auto presenter = m_presenting.lock())
        if (presenter->m_presented.get() == this)
            presenter->m_presented.reset();
    m_presenting.reset();
}

void ViewController::userDidDismissPopover()
{
    auto presenter = m_presenting.lock();
    if (!presenter || presenter->m_presented.get() != this)
        return;
    auto self = shared_from_this();
    // Must be looked up before the loop below detaches this controller, since the search goes
    // through its presenter.
    auto surface = this->surface();
    // Whatever the popover presented goes with it.
    std::vector<std::shared_ptr<ViewController>> stack { self };
    for (auto c = m_presented; c; c = c->m_presented)
        stack.push_back(c);
    for (auto& c : stack) {
        c->detachFromPresenter();
        c->m_presented.reset();
    }
    std::weak_ptr<PresentationDelegate> delegate;
    // Copied now, because a style change during hiding would discard m_popover and the delegate
    // with it.
    if (m_popover)
        delegate = m_popover->delegate;
    hideInTurn(surface, stack, Animated::No, [stack, self, delegate] {
        for (auto& c : stack)
            c->didDisappear();
        self->wasDismissedByUser();
        if (auto d = delegate.lock())
            d->presentationControllerDidDismiss(*self);
    });
}

} // namespace calvento::platform
