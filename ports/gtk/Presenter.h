#pragma once

// The desktop's presentation context for the scene's window: the bridge view
// controller is the window's root; presented controllers (the in-app
// browser, the share sheet) are layers in the window's overlay above the web
// layer and below the window's own views (the privacy cover). Full-screen
// controllers slide up over the whole window; popovers are centred over a
// dimmed backdrop, and a click on the backdrop or Escape is the user
// dismissing them. Main thread only, except makeBrowser.

#include "base/SequenceChecker.h"
#include "platform/presentation/PresentationContext.h"
#include "ports/gtk/GObjectPtr.h"
#include "ports/gtk/Presentable.h"
#include "ports/gtk/GtkViews.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace calvento::gtk {

class Presenter final : public platform::PresentationContext, public platform::PresentationSurface,
                        public std::enable_shared_from_this<Presenter> {
public:
    // The scene's window while there is one. Services are made before the
    // scene connects, so the window is looked up at each use.
    using WindowLookup = std::function<Window*()>;
    static std::shared_ptr<Presenter> create(WindowLookup window);
    ~Presenter() override;

    // Share sheets on windows at least this wide are popovers.
    static constexpr int kLargeWindowWidth = 700;

    // The folders whose files the share sheet may save or open elsewhere
    // (the application's container and bundle); files outside them make the
    // activity fail. Empty: no restriction.
    void setShareableFolders(std::vector<std::filesystem::path> folders) { m_shareableFolders = std::move(folders); }

    // PresentationContext
    std::shared_ptr<platform::ViewController> rootViewController() const override;
    std::shared_ptr<platform::InAppBrowser> makeBrowser(std::string url) override;
    std::shared_ptr<platform::ShareSheet> makeShareSheet(std::vector<platform::ShareItem> items) override;

    // PresentationSurface
    void show(platform::ViewController& controller, platform::Animated animated, std::function<void()> done) override;
    void hide(platform::ViewController& controller, platform::Animated animated, std::function<void()> done) override;
    void later(std::function<void()> task) override;

private:
    struct Layer;

    explicit Presenter(WindowLookup window);
    Layer* find(platform::ViewController& controller);
    // A transition that never reports its end is finished after a second.
    static void armDeadline(Layer& layer);
    void finishTransition(Layer& layer);
    GtkWindow* gtkWindow() const;
    void insertBelowWindowViews(Window& window, GtkWidget* layer);

    WindowLookup m_window;
    std::vector<std::filesystem::path> m_shareableFolders;
    std::vector<std::unique_ptr<Layer>> m_presented; // main thread only
    CALVENTO_SEQUENCE_CHECKER(m_mainSequence);
};

} // namespace calvento::gtk
