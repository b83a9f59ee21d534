/*
 * Implements the platform's view interfaces as plain objects joined in a tree. A parent owns its
 * children through subviewList, and a child points back with superviewLink; addSubview() and
 * removeFromSuperview() change both ends together. memoryNode() leads from a platform::View to its
 * tree part, which is how one view reaches into another of a different type. A new size travels
 * down from setFrame() through the autoresizing masks, while activated constraints are only
 * recorded and move nothing.
 */
#pragma once

// The view layer and scenes in memory, for tests of the shell: views keep
// every property they are given, windows count how often they were made key
// and can be resized, the factory records each batch of activated
// constraints, and scenes are window scenes or plain scenes.

#include "platform/Scene.h"
#include "platform/presentation/View.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace calvento::testing {

// The tree links every in-memory view shares.
class MemoryNode {
public:
    virtual ~MemoryNode() = default;
    virtual platform::View& asView() = 0;
    // Resizes the view; subviews that translate their masks follow them.
    virtual void setFrame(platform::Rect frame) = 0;

    // Does not own the parent, as a shared pointer here would form a cycle with subviewList. Null
    // while the view has no parent.
    platform::View* superviewLink { nullptr };
    // Ordered from back to front: a window's root view goes in at index 0, and added subviews go
    // to the end.
    std::vector<std::shared_ptr<platform::View>> subviewList;
};

MemoryNode* memoryNode(platform::View* view);

// Base is the platform interface to implement. Deriving from MemoryNode as well lets memoryNode()
// find the tree links whatever Base is.
template<typename Base>
class MemoryViewOf : public Base, public MemoryNode {
public:
    explicit MemoryViewOf(platform::Rect frame = {}) : m_frame(frame) { }

    platform::View& asView() override { return *this; }
    platform::Rect frame() const override { return m_frame; }
    void setFrame(platform::Rect frame) override
    {
        // The change has to be worked out before m_frame is overwritten. Going from 390 by 844 to
        // 844 by 390 gives dw = 454 and dh = -454, so a child 100 wide with a flexible width
        // becomes 554 wide. Its x and y stay as they were.
        double dw = frame.width - m_frame.width;
        double dh = frame.height - m_frame.height;
        m_frame = frame;
        for (auto& child : subviewList) {
            // A child laid out by constraints keeps its frame, and so does everything below it.
            if (!child->translatesAutoresizingMaskIntoConstraints())
                continue;
            auto f = child->frame();
            if (child->autoresizingMask() & platform::AutoresizingFlexibleWidth)
                f.width += dw;
            if (child->autoresizingMask() & platform::AutoresizingFlexibleHeight)
                f.height += dh;
            // Recurses with the child's own new frame, so grandchildren see the child's change in
            // size and not the window's. A child with no flexible side passes on a change of zero.
            if (auto* node = memoryNode(child.get()))
                node->setFrame(f);
        }
    }

    void setBackgroundColor(platform::Rgba colour) override { m_background = colour; }
    const std::optional<platform::Rgba>& backgroundColor() const { return m_background; }
    void setAutoresizingMask(unsigned mask) override { m_mask = mask; }
    unsigned autoresizingMask() const override { return m_mask; }
    void setAccessibilityViewIsModal(bool modal) override { m_modal = modal; }
    bool accessibilityViewIsModal() const override { return m_modal; }
    void setTranslatesAutoresizingMaskIntoConstraints(bool t) override { m_translates = t; }
    bool translatesAutoresizingMaskIntoConstraints() const override { return m_translates; }

    void addSubview(const std::shared_ptr<platform::View>& view) override
    {
        // A null view, a view without a MemoryNode and the view itself are ignored without an
        // error.
        auto* child = memoryNode(view.get());
        if (!child || view.get() == this)
            return;
        // Holds the view while its old parent lets go of it. Detaching first keeps a view in one
        // list at a time, and adding a present child again moves it to the front of the stack.
        auto keep = view;
        view->removeFromSuperview();
        subviewList.push_back(view);
        child->superviewLink = this;
    }
    void removeFromSuperview() override
    {
        auto* parent = superviewLink ? memoryNode(superviewLink) : nullptr;
        if (!parent)
            return;
        // Used to find the entry to erase, and also keeps this object alive when the parent held
        // the last reference, so the write to superviewLink below is still valid. The view must
        // therefore be owned by a shared_ptr.
        auto self = this->shared_from_this();
        auto& siblings = parent->subviewList;
        std::erase(siblings, self);
        superviewLink = nullptr;
    }
    // Returns a copy, so a caller can change the tree while walking the result.
    std::vector<std::shared_ptr<platform::View>> subviews() const override { return subviewList; }
    platform::View* superview() const override { return superviewLink; }

protected:
    platform::Rect m_frame;
    std::optional<platform::Rgba> m_background;
    // With no flags set, the view keeps its size when its parent is resized.
    unsigned m_mask { 0 };
    bool m_modal { false };
    // On by default, so masks apply until a caller switches the view over to constraints.
    bool m_translates { true };
};

using MemoryView = MemoryViewOf<platform::View>;

class MemoryLabel final : public MemoryViewOf<platform::Label> {
public:
    void setText(std::string text) override { m_text = std::move(text); }
    std::string text() const override { return m_text; }
    void setPreferredFont(platform::TextStyle style) override { m_style = style; }
    std::optional<platform::TextStyle> textStyle() const { return m_style; }
    void setAdjustsFontForContentSizeCategory(bool adjusts) override { m_adjusts = adjusts; }
    bool adjustsFontForContentSizeCategory() const { return m_adjusts; }
    void setTextColor(platform::Rgba colour) override { m_colour = colour; }
    std::optional<platform::Rgba> textColor() const { return m_colour; }
    void setTextAlignment(platform::TextAlignment alignment) override { m_alignment = alignment; }
    platform::TextAlignment textAlignment() const { return m_alignment; }

private:
    std::string m_text;
    // Empty until a style is set, so a test can tell an untouched label from a styled one.
    std::optional<platform::TextStyle> m_style;
    bool m_adjusts { false };
    std::optional<platform::Rgba> m_colour;
    platform::TextAlignment m_alignment { platform::TextAlignment::Natural };
};

// A root view controller with a plain view.
class MemoryViewController final : public platform::ContentViewController {
public:
    std::shared_ptr<platform::View> view() override;
    std::optional<platform::Rect> viewBounds() const override;

private:
    std::shared_ptr<MemoryView> m_view;
};

class MemoryWindow final : public MemoryViewOf<platform::Window> {
public:
    explicit MemoryWindow(platform::Rect frame) : MemoryViewOf(frame) { }

    std::shared_ptr<platform::ContentViewController> rootViewController() const override { return m_root; }
    void setRootViewController(std::shared_ptr<platform::ContentViewController> controller) override;
    void makeKeyAndVisible() override { ++m_keyAndVisibleCount; }
    // Each window goes by its own count: once made key it keeps reporting true, even after another
    // window is made key.
    bool isKeyWindow() const override { return m_keyAndVisibleCount > 0; }
    int keyAndVisibleCount() const { return m_keyAndVisibleCount; }
    void removeFromSuperview() override { }

private:
    std::shared_ptr<platform::ContentViewController> m_root;
    // Kept apart from m_root so that a replaced root's view can be detached without asking its
    // controller for it again.
    std::shared_ptr<platform::View> m_rootView;
    int m_keyAndVisibleCount { 0 };
};

class MemoryViewFactory final : public platform::ViewFactory {
public:
    std::shared_ptr<platform::View> makeView(platform::Rect frame) override;
    std::shared_ptr<platform::Label> makeLabel() override;
    void activateConstraints(const std::vector<platform::LayoutConstraint>& constraints) override
    {
        // One entry for each call, even for an empty batch, so tests can check how constraints
        // were grouped as well as which were activated.
        activations.push_back(constraints);
    }

    std::vector<std::vector<platform::LayoutConstraint>> activations;
    // Counts labels as well as views. A MemoryViewController makes its view itself, so that one is
    // not included.
    int viewsMade { 0 };
};

class MemoryWindowScene final : public platform::WindowScene {
public:
    // This frame is given to each window the scene makes; resizing a window later does not change
    // it.
    explicit MemoryWindowScene(platform::Rect windowFrame = { 0, 0, 390, 844 }) : m_frame(windowFrame) { }
    std::shared_ptr<platform::Window> makeWindow() override;
    int windowsMade() const { return m_windowsMade; }

private:
    platform::Rect m_frame;
    int m_windowsMade { 0 };
};

// A scene that is not a window scene.
class MemoryScene final : public platform::Scene { };

} // namespace calvento::testing
