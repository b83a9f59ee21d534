#pragma once

// The desktop's presentation context for one window: the bridge view
// controller is the window's web layer; presented controllers (the in-app
// browser, the share sheet) are layers in an overlay above it. Full-screen
// controllers slide up over the whole window; popovers are centred over a
// dimmed backdrop, and a click on the backdrop or Escape is the user
// dismissing them. Main thread only, except makeBrowser.

#include "platform/PresentationContext.h"
#include "ports/gtk/PresenterRef.h"

#include <gtk/gtk.h>

#include <memory>
#include <vector>

namespace calvento::gtk {

// A controller that the presenter can put on screen.
class Presentable {
public:
    virtual ~Presentable() = default;
    // Built on first use, on the main thread.
    virtual GtkWidget* presentedWidget() = 0;
    // What should take the keyboard focus once shown.
    virtual GtkWidget* initialFocus() { return nullptr; }
};

// The bridge view controller: its view is the window's content.
class RootViewController final : public platform::ViewController {
public:
    explicit RootViewController(GtkWidget* view) : m_view(view) { }
    std::optional<platform::Rect> viewBounds() const override;
    void forgetView() { m_view = nullptr; }

private:
    GtkWidget* m_view; // owned by the window
};

class Presenter final : public platform::PresentationContext, public platform::PresentationSurface,
                        public std::enable_shared_from_this<Presenter> {
public:
    // `layers` is the overlay whose children the presented controllers
    // become; the window's privacy cover must stay above it.
    static std::shared_ptr<Presenter> create(GtkWindow* window, GtkOverlay* layers);
    ~Presenter() override;

    // Share sheets on windows at least this wide are popovers.
    static constexpr int kLargeWindowWidth = 700;

    // PresentationContext
    std::shared_ptr<platform::ViewController> rootViewController() const override { return m_root; }
    std::shared_ptr<platform::InAppBrowser> makeBrowser(std::string url) override;
    std::shared_ptr<platform::ShareSheet> makeShareSheet(std::vector<platform::ShareItem> items) override;

    // PresentationSurface
    void show(platform::ViewController& controller, platform::Animated animated, std::function<void()> done) override;
    void hide(platform::ViewController& controller, platform::Animated animated, std::function<void()> done) override;
    void later(std::function<void()> task) override;

    GtkWindow* window() const { return m_window; }

private:
    struct Layer;

    Presenter(GtkWindow* window, GtkOverlay* layers);
    Layer* find(platform::ViewController& controller);
    void finishTransition(Layer& layer);
    void windowDestroyed();

    GtkWindow* m_window;
    GtkOverlay* m_layers;
    std::shared_ptr<RootViewController> m_root;
    std::vector<std::unique_ptr<Layer>> m_presented;
    gulong m_destroyHandler { 0 };
};

} // namespace calvento::gtk
