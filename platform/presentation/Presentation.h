#pragma once

// View-controller presentation: a root controller (the bridge view
// controller) presents a controller over itself, which may present another,
// forming the chain of presented controllers. Presentation and dismissal are
// animated by the port's surface and report completion afterwards. The chain
// logic is shared; what appears on screen is the port's
// PresentationSurface. Main thread only, every member.

#include "base/Result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace calvento::platform {

// The platform's modal presentation styles, with their platform values.
enum class ModalPresentationStyle : int { FullScreen = 0, Popover = 7 };
enum class Animated : bool { No, Yes };

struct Size {
    double width { 0 }, height { 0 };
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    double x { 0 }, y { 0 }, width { 0 }, height { 0 };
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// A colour with channels in 0...1.
struct Rgba {
    double red { 0 }, green { 0 }, blue { 0 }, alpha { 1 };
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

// Popover arrow directions as a bit set; none shows the popover without an arrow.
inline constexpr unsigned kArrowDirectionNone = 0;
inline constexpr unsigned kArrowDirectionAny = 0xF;

class ViewController;

// Told when the user dismisses a popover (a click outside it, Escape). The
// controller is already off screen and out of the chain when it is called.
class PresentationDelegate {
public:
    virtual ~PresentationDelegate() = default;
    virtual void presentationControllerDidDismiss(ViewController& presented) = 0;
};

// How a controller shown in the popover style is anchored.
struct PopoverPresentation {
    std::weak_ptr<ViewController> sourceView; // the controller whose view anchors the popover
    std::optional<Rect> sourceRect;           // in the source view's coordinates
    unsigned permittedArrowDirections { kArrowDirectionAny };
    std::weak_ptr<PresentationDelegate> delegate;
};

// What the port puts on screen. Each call runs `done` once the (possibly
// animated) change is complete, later on the main thread, never inside the call.
class PresentationSurface {
public:
    virtual ~PresentationSurface() = default;
    virtual void show(ViewController& controller, Animated animated, std::function<void()> done) = 0;
    virtual void hide(ViewController& controller, Animated animated, std::function<void()> done) = 0;
    // Runs `task` on the main thread after the current step.
    virtual void later(std::function<void()> task) = 0;
};

class ViewController : public std::enable_shared_from_this<ViewController> {
public:
    ViewController() = default;
    virtual ~ViewController() = default;
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    ModalPresentationStyle modalPresentationStyle() const { return m_style; }
    void setModalPresentationStyle(ModalPresentationStyle style);
    const std::optional<Size>& preferredContentSize() const { return m_preferredSize; }
    void setPreferredContentSize(std::optional<Size> size) { m_preferredSize = size; }
    // Present while the style is popover; null otherwise.
    PopoverPresentation* popoverPresentationController();

    // The next link up the chain: the controller this one presents.
    std::shared_ptr<ViewController> presentedViewController() const { return m_presented; }
    std::shared_ptr<ViewController> presentingViewController() const { return m_presenting.lock(); }
    // The bounds of this controller's view; none while it has no view.
    virtual std::optional<Rect> viewBounds() const { return std::nullopt; }

    // Shows `controller` over this one. Refused, with `completion` never run,
    // when this controller already presents one or `controller` is already
    // presented somewhere (as the platform does; it only logs a warning).
    // Returns whether the presentation started.
    bool present(std::shared_ptr<ViewController> controller, Animated animated, std::function<void()> completion);
    // Dismisses what this controller presents, with everything above it; a
    // controller that presents nothing asks its presenter to dismiss it.
    // `completion` runs once it is off screen, also when there was nothing
    // to dismiss.
    void dismiss(Animated animated, std::function<void()> completion);

    // The port's surface, held weakly (the port owns it and usually the root
    // too); presented controllers use their presenter's.
    void setSurface(const std::shared_ptr<PresentationSurface>& surface) { m_surface = surface; }
    std::shared_ptr<PresentationSurface> surface() const;

    // The port reports that the user dismissed this popover: it is taken off
    // screen and out of the chain, then the presentation delegate hears of it.
    void userDidDismissPopover();

protected:
    // For the port's controllers: runs on main when shown and hidden.
    virtual void didAppear() { }
    virtual void didDisappear() { }
    // The user dismissed this popover; runs before the delegate hears of it.
    virtual void wasDismissedByUser() { }

private:
    void detachFromPresenter();

    ModalPresentationStyle m_style { ModalPresentationStyle::FullScreen };
    std::optional<Size> m_preferredSize;
    std::optional<PopoverPresentation> m_popover;
    std::shared_ptr<ViewController> m_presented;
    std::weak_ptr<ViewController> m_presenting;
    std::weak_ptr<PresentationSurface> m_surface;
};

} // namespace calvento::platform
