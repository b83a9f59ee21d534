/*
 * Puts controllers on screen as layers in the window's overlay and takes them off again. show
 * wraps the controller's widget in a revealer, wires its input and starts the reveal; hide turns
 * the same layer round. Both end in finishTransition, reached from the revealer's notification or
 * from a deadline timer, whichever comes first, and it removes the layer after a hide. Signal and
 * timer callbacks carry a raw Layer pointer, so a layer must lose its timer and its notification
 * handler before it is freed. Completions are queued on the main loop, not called inline.
 */
#include "ports/gtk/Presenter.h"

#include "ports/gtk/BrowserController.h"
#include "ports/gtk/ShareSheetController.h"

#include <algorithm>

namespace calvento::gtk {

namespace {

constexpr guint kTransitionMilliseconds = 200;
// A transition that never reports its end (an unmapped window) still ends.
constexpr guint kTransitionDeadlineMilliseconds = 1000;

// The task moves to the heap because it outlives this call. GLib runs the destroy notify once the
// idle source is gone, so the task is freed after its single run.
void runLater(std::function<void()> task)
{
    auto* heap = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void installBackdropStyle()
{
    // Providers add up on a display, so without this flag each show would install the same rules
    // once more.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    auto provider = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(provider.get(),
        ".calvento-backdrop { background-color: rgba(0, 0, 0, 0.32); }\n"
        ".calvento-presented { background-color: @theme_base_color; box-shadow: 0 4px 24px rgba(0, 0, 0, 0.35); }\n"
        ".calvento-presented.popover { border-radius: 12px; }\n",
        -1);
    // The display takes its own reference to the provider, so the local one may be dropped on
    // return.
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(provider.get()),
        GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

} // namespace

// One presented controller on screen: a revealer in the overlay, holding
// either the controller's widget (full screen) or a backdrop with it in the middle.
struct Presenter::Layer {
    // Weak, so a layer does not keep its controller alive; the input handlers lock it before each
    // call.
    std::weak_ptr<platform::ViewController> controller;
    // Only compared by address, in find; calls to the controller go through the weak pointer.
    platform::ViewController* key { nullptr };
    GObjectPtr<GtkWidget> revealer;
    // The controller's own widget, borrowed while the layer is up and unparented again when it
    // goes.
    GtkWidget* content { nullptr };
    GtkWidget* focus { nullptr }; // takes the keyboard focus once shown
    bool dismissible { false };
    bool keepsFocus { false }; // Tab cycles inside the content, never to the page below
    // The direction of the latest transition: true from show, false from hide. A notification for
    // the other direction is ignored.
    bool revealing { true };
    // Completion of the transition in flight. It is taken out when used, so it runs once even if
    // both the notification and the deadline arrive.
    std::function<void()> done;
    gulong notifyHandler { 0 };
    // GLib source id of the pending timer, zero when there is none; whoever removes the source
    // must also clear it.
    guint deadline { 0 };
    std::weak_ptr<Presenter> presenter;
};

std::shared_ptr<Presenter> Presenter::create(WindowLookup window)
{
    // The constructor is private, so every presenter is owned by a shared_ptr, which
    // shared_from_this and weak_from_this need.
    return std::shared_ptr<Presenter>(new Presenter(std::move(window)));
}

Presenter::Presenter(WindowLookup window) : m_window(std::move(window)) { }

Presenter::~Presenter()
{
    // A pending timer holds a raw pointer to its layer, so it has to go before the layers are
    // destroyed with the vector.
    for (auto& layer : m_presented)
        if (layer->deadline)
            g_source_remove(std::exchange(layer->deadline, 0));
}

std::shared_ptr<platform::ViewController> Presenter::rootViewController() const
{
    auto* window = m_window ? m_window() : nullptr;
    if (!window)
        return nullptr;
    // The root gets this presenter as its surface on first lookup, as the window may appear after
    // the presenter. A surface already set is left alone.
    auto root = window->rootViewController();
    if (root && !root->surface())
        root->setSurface(std::const_pointer_cast<Presenter>(shared_from_this()));
    return root;
}

GtkWindow* Presenter::gtkWindow() const
{
    auto* window = m_window ? m_window() : nullptr;
    return window ? window->gtkWindow() : nullptr;
}

void Presenter::insertBelowWindowViews(Window& window, GtkWidget* layer)
{
    // The window's own views (the privacy cover) stay in front of what is presented.
    auto* main = gtk_overlay_get_child(window.overlay());
    // An overlay draws later siblings in front, so placing the layer just before the first such
    // view puts it behind that view yet above layers presented earlier. The main child is skipped,
    // since going before it would hide the layer under the page. With no match the layer stays
    // topmost.
    for (auto& view : window.subviews()) {
        auto* node = viewNode(view.get());
        if (node && node->widget() != main && gtk_widget_get_parent(node->widget()) == GTK_WIDGET(window.overlay())) {
            gtk_widget_insert_before(layer, GTK_WIDGET(window.overlay()), node->widget());
            return;
        }
    }
}

std::shared_ptr<platform::InAppBrowser> Presenter::makeBrowser(std::string url)
{
    return std::make_shared<BrowserController>(std::move(url));
}

std::shared_ptr<platform::ShareSheet> Presenter::makeShareSheet(std::vector<platform::ShareItem> items)
{
    auto* window = gtkWindow();
    auto sheet = std::make_shared<ShareSheetController>(std::move(items), window, m_shareableFolders);
    // The width is read when the sheet is made: at 700 it becomes a popover, at 699 or with no
    // window it keeps its default style, and later resizing does not change it.
    if (window && gtk_widget_get_width(GTK_WIDGET(window)) >= kLargeWindowWidth)
        sheet->setModalPresentationStyle(platform::ModalPresentationStyle::Popover);
    return sheet;
}

Presenter::Layer* Presenter::find(platform::ViewController& controller)
{
    for (auto& layer : m_presented)
        if (layer->key == &controller)
            return layer.get();
    return nullptr;
}

void Presenter::later(std::function<void()> task) { runLater(std::move(task)); }

void Presenter::show(platform::ViewController& controller, platform::Animated animated, std::function<void()> done)
{
    CALVENTO_CHECK_SEQUENCE(m_mainSequence);
    auto* presentable = dynamic_cast<Presentable*>(&controller);
    auto* window = m_window ? m_window() : nullptr;
    // A controller without a widget to present, a missing window or one already on screen shows
    // nothing, but the completion is still queued so the caller is not left waiting.
    if (!presentable || !window || find(controller)) {
        later(std::move(done));
        return;
    }
    installBackdropStyle();
    // Heap-allocated so its address holds when m_presented grows or shrinks; the handlers below
    // keep that address.
    auto layer = std::make_unique<Layer>();
    layer->controller = controller.weak_from_this();
    layer->key = &controller;
    layer->presenter = weak_from_this();
    layer->done = std::move(done);
    layer->content = presentable->presentedWidget();
    layer->focus = presentable->initialFocus();
    gtk_widget_add_css_class(layer->content, "calvento-presented");

    auto* revealer = gtk_revealer_new();
    // A new widget's reference is floating; sinking it gives the layer a real one, so the revealer
    // survives its removal from the overlay.
    layer->revealer = GObjectPtr<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(revealer)));
    gtk_widget_set_halign(revealer, GTK_ALIGN_FILL);
    gtk_widget_set_valign(revealer, GTK_ALIGN_FILL);
    // A duration of zero keeps the unanimated case on the same path: the revealer still notifies,
    // only at once.
    gtk_revealer_set_transition_duration(GTK_REVEALER(revealer), animated == platform::Animated::Yes ? kTransitionMilliseconds : 0);

    // The two flags are independent. A sheet on a wide window is both and is centred; on a narrow
    // one it is only a sheet and sits at the bottom; a browser that is neither fills the window
    // without a backdrop.
    bool popover = controller.modalPresentationStyle() == platform::ModalPresentationStyle::Popover;
    bool sheet = dynamic_cast<platform::ShareSheet*>(&controller) != nullptr;
    if (popover || sheet) {
        // Centred (popover) or along the bottom edge (a sheet on a small window),
        // over a backdrop that dismisses it when clicked.
        layer->dismissible = true;
        // A sheet of native controls keeps Tab to itself; a browser's page
        // needs Tab for its own fields.
        layer->keepsFocus = sheet;
        auto* backdrop = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_widget_add_css_class(backdrop, "calvento-backdrop");
        gtk_widget_set_hexpand(backdrop, TRUE);
        gtk_widget_set_vexpand(backdrop, TRUE);
        // The box gives spare height only to children that expand. Without this the content would
        // get just its natural height and the vertical alignment below would have no room to work
        // in.
        gtk_widget_set_vexpand(layer->content, TRUE);
        if (popover) {
            gtk_widget_add_css_class(layer->content, "popover");
            gtk_widget_set_halign(layer->content, GTK_ALIGN_CENTER);
            gtk_widget_set_valign(layer->content, GTK_ALIGN_CENTER);
            // Left at -1, as for a sheet with no preferred size, no size is requested and the
            // content keeps its natural one.
            int width = -1, height = -1;
            if (auto size = controller.preferredContentSize()) {
                width = static_cast<int>(size->width);
                height = static_cast<int>(size->height);
            } else if (!sheet) {
                // Without a preferred size a browser popover takes most of the
                // window (its default size while it has none yet).
                int windowWidth = gtk_widget_get_width(GTK_WIDGET(window->gtkWindow()));
                int windowHeight = gtk_widget_get_height(GTK_WIDGET(window->gtkWindow()));
                if (windowWidth <= 0 || windowHeight <= 0)
                    gtk_window_get_default_size(window->gtkWindow(), &windowWidth, &windowHeight);
                // Four fifths of the window with a floor: 1000 by 700 gives 800 by 560, while 500
                // by 400 gives 480 by 360, as 400 and 320 fall below the minimums.
                width = std::max(480, windowWidth * 4 / 5);
                height = std::max(360, windowHeight * 4 / 5);
            }
            if (width > 0 && height > 0)
                gtk_widget_set_size_request(layer->content, width, height);
        } else {
            gtk_widget_set_halign(layer->content, GTK_ALIGN_FILL);
            gtk_widget_set_valign(layer->content, GTK_ALIGN_END);
        }
        gtk_box_append(GTK_BOX(backdrop), layer->content);
        gtk_revealer_set_transition_type(GTK_REVEALER(revealer), popover ? GTK_REVEALER_TRANSITION_TYPE_CROSSFADE
                                                                         : GTK_REVEALER_TRANSITION_TYPE_SLIDE_UP);
        gtk_revealer_set_child(GTK_REVEALER(revealer), backdrop);

        auto* click = gtk_gesture_click_new();
        g_signal_connect(click, "pressed", G_CALLBACK(+[](GtkGestureClick* gesture, int, double x, double y, gpointer data) {
            auto* layer = static_cast<Layer*>(data);
            auto* backdrop = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
            graphene_rect_t box;
            graphene_point_t point;
            graphene_point_init(&point, static_cast<float>(x), static_cast<float>(y));
            // The gesture also sees presses on the content, which is a child of the backdrop.
            // Point and bounds are both in the backdrop's coordinates, so a press inside the
            // content is told apart and left alone.
            if (gtk_widget_compute_bounds(layer->content, backdrop, &box) && graphene_rect_contains_point(&box, &point))
                return;
            // Only tells the controller; the layer stays up until hide is called for it.
            if (auto c = layer->controller.lock())
                c->userDidDismissPopover();
        }), layer.get());
        gtk_widget_add_controller(backdrop, GTK_EVENT_CONTROLLER(click));
    } else {
        gtk_widget_set_halign(layer->content, GTK_ALIGN_FILL);
        gtk_widget_set_valign(layer->content, GTK_ALIGN_FILL);
        gtk_widget_set_hexpand(layer->content, TRUE);
        gtk_widget_set_vexpand(layer->content, TRUE);
        gtk_revealer_set_transition_type(GTK_REVEALER(revealer), GTK_REVEALER_TRANSITION_TYPE_SLIDE_UP);
        gtk_revealer_set_child(GTK_REVEALER(revealer), layer->content);
    }
    if (layer->dismissible) {
        auto* keys = gtk_event_controller_key_new();
        // In the capture phase the revealer sees keys before the focused control inside it, which
        // could otherwise use up Escape or Tab.
        gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
        g_signal_connect(keys, "key-pressed", G_CALLBACK(+[](GtkEventControllerKey*, guint key, guint, GdkModifierType state, gpointer data) -> gboolean {
            auto* layer = static_cast<Layer*>(data);
            if (key == GDK_KEY_Escape) {
                if (auto c = layer->controller.lock())
                    c->userDidDismissPopover();
                return TRUE;
            }
            if (!layer->keepsFocus || (key != GDK_KEY_Tab && key != GDK_KEY_ISO_Left_Tab && key != GDK_KEY_KP_Tab))
                return FALSE;
            // Past the last control Tab comes round to the first (and
            // Shift+Tab the other way), so the focus stays on the sheet.
            auto direction = key == GDK_KEY_ISO_Left_Tab || (state & GDK_SHIFT_MASK) ? GTK_DIR_TAB_BACKWARD
                                                                                   : GTK_DIR_TAB_FORWARD;
            // False means no control is left in that direction. Clearing the window's focus makes
            // the second call start afresh from the opposite end.
            if (!gtk_widget_child_focus(layer->content, direction)) {
                gtk_root_set_focus(gtk_widget_get_root(layer->content), nullptr);
                gtk_widget_child_focus(layer->content, direction);
            }
            return TRUE;
        }), layer.get());
        gtk_widget_add_controller(revealer, keys);
    }

    layer->notifyHandler = g_signal_connect(revealer, "notify::child-revealed", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
        auto* layer = static_cast<Layer*>(data);
        // Acts only when the revealer has reached the state last asked for, so a late report of
        // the reveal cannot finish a hide.
        if (gtk_revealer_get_child_revealed(GTK_REVEALER(layer->revealer.get())) == layer->revealing)
            if (auto presenter = layer->presenter.lock())
                presenter->finishTransition(*layer);
    }), layer.get());
    armDeadline(*layer);

    gtk_overlay_add_overlay(window->overlay(), revealer);
    // Comes after the overlay has adopted the revealer, since it only restacks it among the
    // overlay's children.
    insertBelowWindowViews(*window, revealer);
    // Stored before the reveal starts, because the notification can arrive inside that call and
    // the layer must have its lasting owner by then. The local pointer is empty from here on.
    m_presented.push_back(std::move(layer));
    gtk_revealer_set_reveal_child(GTK_REVEALER(revealer), TRUE);
    // An unmapped revealer is revealed at once and says so right away;
    // otherwise the notification comes at the end of the animation.
    if (auto* focus = presentable->initialFocus())
        gtk_widget_grab_focus(focus);
}

void Presenter::hide(platform::ViewController& controller, platform::Animated animated, std::function<void()> done)
{
    CALVENTO_CHECK_SEQUENCE(m_mainSequence);
    auto* layer = find(controller);
    // Not on screen, or already removed: there is nothing to animate, but the completion still
    // runs.
    if (!layer) {
        later(std::move(done));
        return;
    }
    // A show still in flight completes first.
    if (layer->done)
        later(std::exchange(layer->done, nullptr));
    // The show's completion was queued first and idle tasks of one priority run in order, so it
    // comes before the hide's.
    layer->revealing = false;
    layer->done = std::move(done);
    auto* revealer = GTK_REVEALER(layer->revealer.get());
    gtk_revealer_set_transition_duration(revealer, animated == platform::Animated::Yes ? kTransitionMilliseconds : 0);
    // Replaces any timer left from the show. It must be armed before the reveal state changes, as
    // the layer may not exist afterwards.
    armDeadline(*layer);
    // May finish (and destroy the layer) before it returns.
    gtk_revealer_set_reveal_child(revealer, FALSE);
}

void Presenter::armDeadline(Layer& layer)
{
    if (layer.deadline)
        g_source_remove(layer.deadline);
    layer.deadline = g_timeout_add(kTransitionDeadlineMilliseconds, +[](gpointer data) -> gboolean {
        auto* layer = static_cast<Layer*>(data);
        // This source ends through its return value, so the id is cleared first to keep
        // finishTransition from removing it as well. The layer may be gone after that call.
        layer->deadline = 0;
        if (auto presenter = layer->presenter.lock())
            presenter->finishTransition(*layer);
        return G_SOURCE_REMOVE;
    }, &layer);
}

void Presenter::finishTransition(Layer& layer)
{
    CALVENTO_CHECK_SEQUENCE(m_mainSequence);
    if (layer.deadline)
        g_source_remove(std::exchange(layer.deadline, 0));
    // Moved to a local because the layer, and its member with it, may be destroyed below. A second
    // call for a finished show finds it empty and neither grabs focus nor completes again.
    auto done = std::exchange(layer.done, nullptr);
    // Grabbed again once on screen: a widget still hidden by the transition
    // may have refused it.
    if (layer.revealing && done && layer.focus)
        gtk_widget_grab_focus(layer.focus);
    if (!layer.revealing) {
        // Off screen: the layer goes; its widget stays with its controller.
        auto it = std::find_if(m_presented.begin(), m_presented.end(), [&](auto& l) { return l.get() == &layer; });
        if (it != m_presented.end()) {
            // Keeps the layer alive through the teardown although the vector has let go of it;
            // past this block the layer reference must not be used.
            auto owned = std::move(*it);
            m_presented.erase(it);
            // Disconnected before the widgets are taken apart, so no notification can reach the
            // layer once it is freed.
            g_signal_handler_disconnect(owned->revealer.get(), owned->notifyHandler);
            // With a backdrop the revealer's child is the box and the content is taken out of
            // that; full screen, the content is the child itself. Either way it ends up without a
            // parent and can be shown again.
            if (auto* child = gtk_revealer_get_child(GTK_REVEALER(owned->revealer.get())); child && child != owned->content)
                gtk_box_remove(GTK_BOX(child), owned->content);
            else
                gtk_revealer_set_child(GTK_REVEALER(owned->revealer.get()), nullptr);
            if (auto* parent = gtk_widget_get_parent(owned->revealer.get()); parent && GTK_IS_OVERLAY(parent))
                gtk_overlay_remove_overlay(GTK_OVERLAY(parent), owned->revealer.get());
        }
    }
    // Queued, so the caller's code runs after m_presented is settled and may present or hide
    // again.
    if (done)
        later(std::move(done));
}

} // namespace calvento::gtk
