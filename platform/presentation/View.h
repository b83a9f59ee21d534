#pragma once

// The view layer the shell is written against: views in a tree with a
// front-to-back order, labels, view controllers and windows, plus the few
// layout rules the privacy cover needs. Rect and Rgba come from
// platform/presentation/Presentation.h. Ports implement it with real widgets
// (ports/gtk) or in memory (ports/testing). Main thread only.

#include "platform/presentation/Presentation.h"

#include <memory>
#include <string>
#include <vector>

namespace calvento::platform {

// Bits of a view's autoresizing mask: which of its margins and sizes follow
// its superview's size.
enum AutoresizingMask : unsigned {
    AutoresizingNone = 0,
    AutoresizingFlexibleLeftMargin = 1,
    AutoresizingFlexibleWidth = 2,
    AutoresizingFlexibleRightMargin = 4,
    AutoresizingFlexibleTopMargin = 8,
    AutoresizingFlexibleHeight = 16,
    AutoresizingFlexibleBottomMargin = 32,
};

enum class TextAlignment { Left = 0, Center = 1, Right = 2, Natural = 4 };

// Text styles whose size follows the user's text-size setting.
enum class TextStyle { Body, Headline, Title1, Title2, Title3, LargeTitle };

enum class LayoutAttribute { Leading, Trailing, Top, Bottom, CenterX, CenterY, Width, Height };
enum class LayoutRelation { Equal, GreaterOrEqual, LessOrEqual };

class View;

// item.attribute (relation) toItem.toAttribute + constant
struct LayoutConstraint {
    View* item { nullptr };
    LayoutAttribute attribute { LayoutAttribute::Leading };
    LayoutRelation relation { LayoutRelation::Equal };
    View* toItem { nullptr };
    LayoutAttribute toAttribute { LayoutAttribute::Leading };
    double constant { 0 };
};

class View : public std::enable_shared_from_this<View> {
public:
    virtual ~View() = default;

    virtual Rect frame() const = 0;
    // The view's own coordinate space: origin 0, the frame's size.
    Rect bounds() const
    {
        auto f = frame();
        return { 0, 0, f.width, f.height };
    }

    virtual void setBackgroundColor(Rgba colour) = 0;
    virtual void setAutoresizingMask(unsigned mask) = 0;
    virtual unsigned autoresizingMask() const = 0;
    // A modal view hides its siblings beneath it from assistive technologies.
    virtual void setAccessibilityViewIsModal(bool modal) = 0;
    virtual bool accessibilityViewIsModal() const = 0;
    virtual void setTranslatesAutoresizingMaskIntoConstraints(bool translates) = 0;
    virtual bool translatesAutoresizingMaskIntoConstraints() const = 0;

    // Adds the view in front of every subview already there, taking it out
    // of its former superview first.
    virtual void addSubview(const std::shared_ptr<View>& view) = 0;
    // Nothing happens for a view without a superview.
    virtual void removeFromSuperview() = 0;
    // Back to front.
    virtual std::vector<std::shared_ptr<View>> subviews() const = 0;
    virtual View* superview() const = 0;
};

class Label : public View {
public:
    virtual void setText(std::string text) = 0;
    virtual std::string text() const = 0;
    virtual void setPreferredFont(TextStyle style) = 0;
    virtual void setAdjustsFontForContentSizeCategory(bool adjusts) = 0;
    virtual void setTextColor(Rgba colour) = 0;
    virtual void setTextAlignment(TextAlignment alignment) = 0;
};

// A view controller with a view of its own, as a window's root is. It takes
// part in presentation (platform/presentation/Presentation.h) like any controller.
class ContentViewController : public ViewController {
public:
    virtual std::shared_ptr<View> view() = 0;
};

class Window : public View {
public:
    virtual std::shared_ptr<ContentViewController> rootViewController() const = 0;
    // The root controller's view becomes the window's backmost subview.
    virtual void setRootViewController(std::shared_ptr<ContentViewController> controller) = 0;
    virtual void makeKeyAndVisible() = 0;
    virtual bool isKeyWindow() const = 0;
};

// Makes views and activates constraints; the shell's only way to create
// user-interface objects.
class ViewFactory {
public:
    virtual ~ViewFactory() = default;
    virtual std::shared_ptr<View> makeView(Rect frame) = 0;
    virtual std::shared_ptr<Label> makeLabel() = 0;
    // All at once, in the order given.
    virtual void activateConstraints(const std::vector<LayoutConstraint>& constraints) = 0;
};

} // namespace calvento::platform
