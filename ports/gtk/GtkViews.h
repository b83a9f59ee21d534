#pragma once

// The view layer on GTK widgets. A plain view is a widget of its own that
// paints its background and places its children by alignment and margins,
// which is how the constraints against its edges and centre are carried out;
// a label is a GtkLabel; a window is a GtkWindow whose content is a
// GtkOverlay: the root view controller's view is the overlay's main child,
// and every view added to the window is an overlay above it, so the last one
// added is frontmost and (when flexible in both directions) fills the window
// as it resizes. A modal view hides the views beneath it from assistive
// technologies while it is in the window.

#include "platform/presentation/View.h"
#include "ports/gtk/GObjectPtr.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <vector>

namespace calvento::gtk {

// What every GTK-backed view shares: its widget and its place in the tree.
class ViewNode {
public:
    virtual ~ViewNode() = default;
    virtual GtkWidget* widget() const = 0;
    virtual platform::View& asView() = 0;

protected:
    friend class ViewTree;
    ViewNode* m_superview { nullptr };
    std::vector<std::shared_ptr<platform::View>> m_subviews;
};

ViewNode* viewNode(platform::View* view);

// A view around a widget that the caller made (for example a web view).
std::shared_ptr<platform::View> wrapWidget(GtkWidget* widget);

class Window;

class ViewFactory final : public platform::ViewFactory {
public:
    std::shared_ptr<platform::View> makeView(platform::Rect frame) override;
    std::shared_ptr<platform::Label> makeLabel() override;
    void activateConstraints(const std::vector<platform::LayoutConstraint>& constraints) override;
};

// The window of a scene. The callbacks report the window's life so that the
// scene host can turn it into scene and application events.
class Window final : public platform::Window, public ViewNode {
public:
    struct Events {
        std::function<void(bool active)> activeChanged;
        // Minimised or hidden, and back.
        std::function<void(bool hidden)> hiddenChanged;
        std::function<void()> closeRequested;
    };

    Window(GtkApplication* application, Events events);
    ~Window() override;

    GtkWindow* gtkWindow() const { return GTK_WINDOW(m_window.get()); }
    // Where other widgets are presented over the content (sheets, the browser).
    GtkOverlay* overlay() const { return GTK_OVERLAY(m_overlay.get()); }

    // ViewNode
    GtkWidget* widget() const override { return m_window.get(); }
    platform::View& asView() override { return *this; }

    // View
    platform::Rect frame() const override;
    void setBackgroundColor(platform::Rgba) override { }
    void setAutoresizingMask(unsigned) override { }
    unsigned autoresizingMask() const override { return 0; }
    void setAccessibilityViewIsModal(bool) override { }
    bool accessibilityViewIsModal() const override { return false; }
    void setTranslatesAutoresizingMaskIntoConstraints(bool) override { }
    bool translatesAutoresizingMaskIntoConstraints() const override { return true; }
    void addSubview(const std::shared_ptr<platform::View>& view) override;
    void removeFromSuperview() override { }
    std::vector<std::shared_ptr<platform::View>> subviews() const override;
    platform::View* superview() const override { return nullptr; }

    // Window
    std::shared_ptr<platform::ContentViewController> rootViewController() const override { return m_root; }
    void setRootViewController(std::shared_ptr<platform::ContentViewController> controller) override;
    void makeKeyAndVisible() override;
    bool isKeyWindow() const override;

    // Called by the tree when a subview leaves the window.
    void subviewRemoved();

private:
    void updateAccessibility();
    void connectSurface();

    GObjectPtr<GtkWidget> m_window;
    GObjectPtr<GtkWidget> m_overlay;
    std::shared_ptr<platform::ContentViewController> m_root;
    std::shared_ptr<platform::View> m_rootView;
    Events m_events;
    bool m_hidden { false };
    void updateHidden();
    gulong m_stateHandler { 0 };
    GdkSurface* m_surface { nullptr };
};

} // namespace calvento::gtk
