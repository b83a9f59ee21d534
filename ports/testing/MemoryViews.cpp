/*
 * Makes in-memory views, labels and windows, and installs a window's root view by editing the same
 * tree links that addSubview() and removeFromSuperview() maintain.
 */
#include "ports/testing/MemoryViews.h"

#include <algorithm>

namespace calvento::testing {

// A cross-cast between two bases of one object; null for a null view or one that is not a
// MemoryNode.
MemoryNode* memoryNode(platform::View* view) { return dynamic_cast<MemoryNode*>(view); }

std::shared_ptr<platform::View> MemoryViewController::view()
{
    if (!m_view)
        m_view = std::make_shared<MemoryView>();
    return m_view;
}

std::optional<platform::Rect> MemoryViewController::viewBounds() const
{
    // Does not create the view, so asking for bounds has no side effect.
    if (!m_view)
        return std::nullopt;
    return m_view->bounds();
}

void MemoryWindow::setRootViewController(std::shared_ptr<platform::ContentViewController> controller)
{
    if (m_rootView)
        m_rootView->removeFromSuperview();
    m_root = std::move(controller);
    m_rootView = m_root ? m_root->view() : nullptr;
    if (!m_rootView)
        return;
    // The root's view fills the window, behind everything else in it.
    if (auto* node = memoryNode(m_rootView.get())) {
        m_rootView->removeFromSuperview();
        node->setFrame(bounds());
        m_rootView->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
        // Inserted by hand at the front, since addSubview() would append it and so place it above
        // the window's other views.
        subviewList.insert(subviewList.begin(), m_rootView);
        node->superviewLink = this;
    }
}

std::shared_ptr<platform::View> MemoryViewFactory::makeView(platform::Rect frame)
{
    ++viewsMade;
    return std::make_shared<MemoryView>(frame);
}

std::shared_ptr<platform::Label> MemoryViewFactory::makeLabel()
{
    ++viewsMade;
    return std::make_shared<MemoryLabel>();
}

std::shared_ptr<platform::Window> MemoryWindowScene::makeWindow()
{
    ++m_windowsMade;
    return std::make_shared<MemoryWindow>(m_frame);
}

} // namespace calvento::testing
