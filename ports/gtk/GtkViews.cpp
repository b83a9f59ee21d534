/*
 * Backs the platform view, label, window and factory interfaces with GTK widgets. Each view owns
 * its widget and keeps its place in a tree of shared child pointers and raw superview pointers,
 * and adding or removing a view has to change that tree and the GTK widget tree together.
 * Placement comes either from a frame and an autoresizing mask or from constraints, and both end
 * up as alignment, margins and size requests that the parent's layout reads. A window puts its
 * root view under a stack of overlays and turns GTK signals into its event callbacks. Constraints
 * need the child to be in its superview already.
 */
#include "ports/gtk/GtkViews.h"

#include <algorithm>

// A plain widget that paints a background colour and lays out its children
// by their alignment and margins, which carry the constraints.
struct CalventoViewWidget {
    // Must stay the first member: GObject treats a pointer to the instance as a pointer to its
    // parent type, and the casts here rely on that.
    GtkWidget parent;
    // Only meaningful while hasBackground is set; until then the widget paints nothing of its own.
    GdkRGBA background;
    gboolean hasBackground;
};
struct CalventoViewWidgetClass {
    GtkWidgetClass parentClass;
};

// Generates calvento_view_widget_get_type and calvento_view_widget_parent_class, and expects the
// class_init and init functions below under exactly these names.
G_DEFINE_TYPE(CalventoViewWidget, calvento_view_widget, GTK_TYPE_WIDGET)

static void calvento_view_widget_snapshot(GtkWidget* widget, GtkSnapshot* snapshot)
{
    auto* self = reinterpret_cast<CalventoViewWidget*>(widget);
    if (self->hasBackground) {
        graphene_rect_t bounds;
        graphene_rect_init(&bounds, 0, 0, float(gtk_widget_get_width(widget)), float(gtk_widget_get_height(widget)));
        gtk_snapshot_append_color(snapshot, &self->background, &bounds);
    }
    // The parent's snapshot draws the children. It runs after the colour so that they appear on
    // top of the background; without it they would not be drawn.
    GTK_WIDGET_CLASS(calvento_view_widget_parent_class)->snapshot(widget, snapshot);
}

static void calvento_view_widget_dispose(GObject* object)
{
    auto* widget = GTK_WIDGET(object);
    // A GTK 4 widget has to unparent its own children before it is finalized. Each unparent takes
    // the child off the list, so asking for the first child again ends the loop, and a repeated
    // dispose finds nothing to do.
    while (GtkWidget* child = gtk_widget_get_first_child(widget))
        gtk_widget_unparent(child);
    G_OBJECT_CLASS(calvento_view_widget_parent_class)->dispose(object);
}

static void calvento_view_widget_class_init(CalventoViewWidgetClass* klass)
{
    G_OBJECT_CLASS(klass)->dispose = calvento_view_widget_dispose;
    GTK_WIDGET_CLASS(klass)->snapshot = calvento_view_widget_snapshot;
    // The bin layout offers each child the widget's whole area, and the child's own alignment,
    // margins and expand flags decide where it sits in it. Both updatePlacement and
    // activateConstraints depend on this.
    gtk_widget_class_set_layout_manager_type(GTK_WIDGET_CLASS(klass), GTK_TYPE_BIN_LAYOUT);
    gtk_widget_class_set_accessible_role(GTK_WIDGET_CLASS(klass), GTK_ACCESSIBLE_ROLE_GROUP);
}

static void calvento_view_widget_init(CalventoViewWidget* self) { self->hasBackground = FALSE; }

namespace calvento::gtk {

// Opens the protected links of ViewNode to NodeView and Window. C++ lets a derived class reach
// protected members only through its own type, not through a plain ViewNode reference to another
// node.
class ViewTree {
public:
    static ViewNode*& superview(ViewNode& node) { return node.m_superview; }
    static std::vector<std::shared_ptr<platform::View>>& subviews(ViewNode& node) { return node.m_subviews; }
};

namespace {

// Turns the floating reference of a new widget into a full one that the caller owns. For a widget
// that is no longer floating it adds a reference instead, so the result can be adopted in both
// cases.
GtkWidget* sunk(GtkWidget* widget) { return GTK_WIDGET(g_object_ref_sink(widget)); }

// The parts every widget-backed view shares. Subviews are only supported by
// plain views (and the window), whose widget can hold children.
template<typename Base>
class NodeView : public Base, public ViewNode {
public:
    explicit NodeView(GtkWidget* widget, platform::Rect frame = {})
        : m_widget(GObjectPtr<GtkWidget>::adopt(sunk(widget)))
        , m_frame(frame)
    {
        // The member initialisers have already run, so this sees an empty mask and m_translates
        // true: the widget starts out aligned to the top left at its frame.
        updatePlacement();
    }
    // The children are shared and may outlive this view, while their superview pointer is raw and
    // would be left dangling.
    ~NodeView() override
    {
        // Children leave with their parent's widget; keep the tree honest.
        for (auto& child : m_subviews)
            if (auto* node = viewNode(child.get()))
                ViewTree::superview(*node) = nullptr;
    }

    GtkWidget* widget() const override { return m_widget.get(); }
    platform::View& asView() override { return *this; }

    // Gives the live bounds in the parent's coordinates once the widget is mapped. Before that
    // there is no layout to measure, so the frame given at creation is returned.
    platform::Rect frame() const override
    {
        GtkWidget* parent = gtk_widget_get_parent(m_widget.get());
        graphene_rect_t r;
        if (parent && gtk_widget_get_mapped(m_widget.get()) && gtk_widget_compute_bounds(m_widget.get(), parent, &r))
            return { r.origin.x, r.origin.y, r.size.width, r.size.height };
        return m_frame;
    }
    void setBackgroundColor(platform::Rgba) override { }
    void setAutoresizingMask(unsigned mask) override
    {
        m_mask = mask;
        updatePlacement();
    }
    unsigned autoresizingMask() const override { return m_mask; }
    // Only records the flag. The window reads it when a view is added or removed or the root
    // changes, so set it before adding the view.
    void setAccessibilityViewIsModal(bool modal) override { m_modal = modal; }
    bool accessibilityViewIsModal() const override { return m_modal; }
    // Turning this off stops the mask from driving the layout but leaves the alignment and margins
    // already set, until activateConstraints writes over them.
    void setTranslatesAutoresizingMaskIntoConstraints(bool t) override
    {
        m_translates = t;
        updatePlacement();
    }
    bool translatesAutoresizingMaskIntoConstraints() const override { return m_translates; }

    void addSubview(const std::shared_ptr<platform::View>& view) override
    {
        // Null for a null view as well as for one that is not GTK-backed; such views, and parents
        // that cannot hold children, are ignored without an error.
        auto* child = viewNode(view.get());
        if (!child || !canHoldChildren())
            return;
        auto keep = view;
        // A widget can have only one parent, so the view leaves its old one before
        // gtk_widget_set_parent. Its superview is set last, because this call clears it.
        view->removeFromSuperview();
        gtk_widget_set_parent(child->widget(), m_widget.get());
        m_subviews.push_back(view);
        ViewTree::superview(*child) = this;
    }
    void removeFromSuperview() override
    {
        ViewNode* parent = m_superview;
        if (!parent)
            return;
        // The parent's list may hold the last shared pointer to this view. Without this one, the
        // erase below could destroy the object while its method is still running.
        auto self = this->shared_from_this();
        auto& siblings = ViewTree::subviews(*parent);
        siblings.erase(std::remove(siblings.begin(), siblings.end(), self), siblings.end());
        m_superview = nullptr;
        // Views added to a window are children of its overlay, not of the window widget, so they
        // come out through the overlay. The list is already shorter by now, so the window
        // recomputes what is hidden from assistive technologies without this view.
        if (auto* window = dynamic_cast<Window*>(parent)) {
            gtk_overlay_remove_overlay(window->overlay(), m_widget.get());
            window->subviewRemoved();
        } else {
            gtk_widget_unparent(m_widget.get());
        }
    }
    std::vector<std::shared_ptr<platform::View>> subviews() const override { return m_subviews; }
    platform::View* superview() const override { return m_superview ? &m_superview->asView() : nullptr; }

protected:
    virtual bool canHoldChildren() const { return false; }

    // Turns the frame and mask into GTK layout properties. A frame of 10, 20, 100 x 40 with only
    // flexible width gives horizontal fill and expand, start margin 10, top margin 20 and a size
    // request of -1 x 40, where -1 leaves the width to the layout.
    void updatePlacement()
    {
        GtkWidget* w = m_widget.get();
        if (!m_translates)
            return; // placed by constraints
        bool flexibleWidth = m_mask & platform::AutoresizingFlexibleWidth;
        bool flexibleHeight = m_mask & platform::AutoresizingFlexibleHeight;
        gtk_widget_set_halign(w, flexibleWidth ? GTK_ALIGN_FILL : GTK_ALIGN_START);
        gtk_widget_set_valign(w, flexibleHeight ? GTK_ALIGN_FILL : GTK_ALIGN_START);
        gtk_widget_set_hexpand(w, flexibleWidth);
        gtk_widget_set_vexpand(w, flexibleHeight);
        // A frame without a size sets no margins or size request, so the widget keeps its natural
        // size. The casts drop fractions: 10.7 becomes 10.
        if (m_frame.width > 0 || m_frame.height > 0) {
            gtk_widget_set_margin_start(w, int(m_frame.x));
            gtk_widget_set_margin_top(w, int(m_frame.y));
            gtk_widget_set_size_request(w, flexibleWidth ? -1 : int(m_frame.width), flexibleHeight ? -1 : int(m_frame.height));
        }
    }

    GObjectPtr<GtkWidget> m_widget;
    platform::Rect m_frame;
    unsigned m_mask { 0 };
    bool m_modal { false };
    bool m_translates { true };
};

class PlainView final : public NodeView<platform::View> {
public:
    explicit PlainView(platform::Rect frame)
        : NodeView(GTK_WIDGET(g_object_new(calvento_view_widget_get_type(), nullptr)), frame)
    {
        // A frame fixed at creation: flexible sizes come from the mask.
        if (frame.width > 0 || frame.height > 0)
            updatePlacement();
    }
    void setBackgroundColor(platform::Rgba c) override
    {
        auto* self = reinterpret_cast<CalventoViewWidget*>(m_widget.get());
        self->background = GdkRGBA { float(c.red), float(c.green), float(c.blue), float(c.alpha) };
        self->hasBackground = TRUE;
        // GTK does not see a change to a plain struct field, so the repaint has to be asked for.
        gtk_widget_queue_draw(m_widget.get());
    }

protected:
    bool canHoldChildren() const override { return true; }
};

class WidgetView final : public NodeView<platform::View> {
public:
    explicit WidgetView(GtkWidget* widget) : NodeView(widget) { }
};

// Title styles in pixels at the default resolution, as points of the
// desktop's font resolution so that they follow its text-size setting.
double textStylePixels(platform::TextStyle style)
{
    switch (style) {
    case platform::TextStyle::Body: return 17;
    case platform::TextStyle::Headline: return 17;
    case platform::TextStyle::Title1: return 28;
    case platform::TextStyle::Title2: return 22;
    case platform::TextStyle::Title3: return 20;
    case platform::TextStyle::LargeTitle: return 34;
    }
    return 17;
}

// The font and colour setters store their value and call apply, which rebuilds the whole attribute
// list from the fields. A change to one therefore never loses the others.
class LabelView final : public NodeView<platform::Label> {
public:
    LabelView() : NodeView(gtk_label_new(nullptr))
    {
        gtk_label_set_single_line_mode(label(), TRUE);
        gtk_label_set_ellipsize(label(), PANGO_ELLIPSIZE_END);
        apply();
    }
    void setText(std::string text) override
    {
        m_text = std::move(text);
        gtk_label_set_text(label(), m_text.c_str());
    }
    std::string text() const override { return m_text; }
    void setPreferredFont(platform::TextStyle style) override
    {
        m_style = style;
        apply();
    }
    void setAdjustsFontForContentSizeCategory(bool adjusts) override
    {
        m_adjusts = adjusts;
        apply();
    }
    void setTextColor(platform::Rgba colour) override
    {
        m_colour = colour;
        apply();
    }
    void setTextAlignment(platform::TextAlignment alignment) override
    {
        // xalign places the text within the label's width; justify only matters between the lines
        // of a multi-line text. Values other than Center and Right are treated as left.
        switch (alignment) {
        case platform::TextAlignment::Center:
            gtk_label_set_justify(label(), GTK_JUSTIFY_CENTER);
            gtk_label_set_xalign(label(), 0.5f);
            break;
        case platform::TextAlignment::Right:
            gtk_label_set_justify(label(), GTK_JUSTIFY_RIGHT);
            gtk_label_set_xalign(label(), 1.0f);
            break;
        default:
            gtk_label_set_justify(label(), GTK_JUSTIFY_LEFT);
            gtk_label_set_xalign(label(), 0.0f);
            break;
        }
    }

private:
    GtkLabel* label() const { return GTK_LABEL(m_widget.get()); }
    void apply()
    {
        PangoAttrList* attrs = pango_attr_list_new();
        // With m_adjusts the pixels are first turned into points at 96 dpi. Body is 17 pixels, so
        // 17 * 72 / 96 = 12.75 points, or 13056 in Pango units of 1/1024; the absolute size would
        // be 17 * 1024 = 17408.
        double pixels = textStylePixels(m_style);
        // Points follow gtk-xft-dpi (the text scaling factor); absolute sizes do not.
        pango_attr_list_insert(attrs, m_adjusts ? pango_attr_size_new(int(pixels * 72.0 / 96.0 * PANGO_SCALE))
                                                : pango_attr_size_new_absolute(int(pixels * PANGO_SCALE)));
        // Pango takes 16-bit channels, so 0.5 becomes 32767. The components must lie between 0 and
        // 1, since anything else does not fit the conversion. Alpha is a separate attribute.
        pango_attr_list_insert(attrs, pango_attr_foreground_new(guint16(m_colour.red * 65535), guint16(m_colour.green * 65535),
                                          guint16(m_colour.blue * 65535)));
        pango_attr_list_insert(attrs, pango_attr_foreground_alpha_new(guint16(m_colour.alpha * 65535)));
        gtk_label_set_attributes(label(), attrs);
        // The list took ownership of the attributes inserted and the label holds its own reference
        // to the list, so only the one from pango_attr_list_new is dropped here.
        pango_attr_list_unref(attrs);
    }

    std::string m_text;
    platform::TextStyle m_style { platform::TextStyle::Body };
    bool m_adjusts { false };
    platform::Rgba m_colour { 0, 0, 0, 1 };
};

} // namespace

// View and ViewNode are unrelated bases of the same object, so only a dynamic_cast can get from
// one to the other. The result is null for a null view or one from another implementation.
ViewNode* viewNode(platform::View* view) { return dynamic_cast<ViewNode*>(view); }

std::shared_ptr<platform::View> wrapWidget(GtkWidget* widget) { return std::make_shared<WidgetView>(widget); }

std::shared_ptr<platform::View> ViewFactory::makeView(platform::Rect frame) { return std::make_shared<PlainView>(frame); }

std::shared_ptr<platform::Label> ViewFactory::makeLabel() { return std::make_shared<LabelView>(); }

void ViewFactory::activateConstraints(const std::vector<platform::LayoutConstraint>& constraints)
{
    // The constraints a view sets against its superview's edges and centre
    // become the child's alignment and margins in the superview's layout:
    // centred on an axis, kept at least the constant inside an edge, and
    // given its natural size within that room (ellipsized below it).
    using platform::LayoutAttribute;
    using platform::LayoutRelation;
    for (auto& c : constraints) {
        // Only constraints that tie an attribute to the same attribute of the direct superview can
        // be expressed as alignment or margins; others are skipped. The superview is compared
        // here, so add the child before activating its constraints.
        if (!c.item || !c.toItem || c.toItem != c.item->superview() || c.attribute != c.toAttribute)
            continue;
        auto* node = viewNode(c.item);
        if (!node)
            continue;
        GtkWidget* w = node->widget();
        // Margins count inwards from each edge, while a trailing or bottom constant is usually
        // negative: trailing = superview trailing - 16 arrives as -16 and becomes an end margin of
        // 16.
        int inset = int(c.constant < 0 ? -c.constant : c.constant);
        switch (c.attribute) {
        case LayoutAttribute::CenterX:
            // Centring maps to an alignment, so the constant plays no part in it.
            if (c.relation == LayoutRelation::Equal)
                gtk_widget_set_halign(w, GTK_ALIGN_CENTER);
            break;
        case LayoutAttribute::CenterY:
            if (c.relation == LayoutRelation::Equal)
                gtk_widget_set_valign(w, GTK_ALIGN_CENTER);
            break;
        case LayoutAttribute::Leading:
            // Equal and GreaterOrEqual keep the child at least the inset inside the edge, which a
            // margin can do. LessOrEqual would let it move further out, so it sets nothing. Top
            // works the same way.
            if (c.relation != LayoutRelation::LessOrEqual)
                gtk_widget_set_margin_start(w, inset);
            break;
        case LayoutAttribute::Trailing:
            // The direction is reversed at the far edges: inside means a smaller coordinate, so
            // here and for Bottom it is GreaterOrEqual that sets nothing.
            if (c.relation != LayoutRelation::GreaterOrEqual)
                gtk_widget_set_margin_end(w, inset);
            break;
        case LayoutAttribute::Top:
            if (c.relation != LayoutRelation::LessOrEqual)
                gtk_widget_set_margin_top(w, inset);
            break;
        case LayoutAttribute::Bottom:
            if (c.relation != LayoutRelation::GreaterOrEqual)
                gtk_widget_set_margin_bottom(w, inset);
            break;
        default:
            break;
        }
    }
}

// Window

Window::Window(GtkApplication* application, Events events)
    : m_events(std::move(events))
{
    GtkWidget* window = gtk_application_window_new(application);
    // GTK keeps its own reference to a toplevel until it is destroyed. This extra one keeps the
    // object valid for the methods and the destructor even after the user has closed the window.
    m_window = GObjectPtr<GtkWidget>::retain(window);
    m_overlay = GObjectPtr<GtkWidget>::adopt(sunk(gtk_overlay_new()));
    gtk_window_set_child(GTK_WINDOW(window), m_overlay.get());
    gtk_window_set_default_size(GTK_WINDOW(window), 1024, 720);

    // The leading + turns the lambda into a plain function pointer for the C API. The window goes
    // along as the data pointer, which is also how the destructor finds these handlers to
    // disconnect them.
    g_signal_connect(window, "notify::is-active", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer data) {
        auto* self = static_cast<Window*>(data);
        if (self->m_events.activeChanged)
            self->m_events.activeChanged(gtk_window_is_active(GTK_WINDOW(object)));
    }), this);
    g_signal_connect(window, "notify::visible", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
        static_cast<Window*>(data)->updateHidden();
    }), this);
    g_signal_connect(window, "realize", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        static_cast<Window*>(data)->connectSurface();
    }), this);
    g_signal_connect(window, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer data) -> gboolean {
        auto* self = static_cast<Window*>(data);
        if (self->m_events.closeRequested)
            self->m_events.closeRequested();
        // FALSE lets GTK carry on with its default handling, which destroys the window; the
        // callback is told but cannot prevent it.
        return FALSE;
    }), this);
}

Window::~Window()
{
    // This handler sits on the surface, not on the window widget, so the disconnect by data below
    // would not reach it.
    if (m_surface && m_stateHandler)
        g_signal_handler_disconnect(m_surface, m_stateHandler);
    // Has to come before gtk_window_destroy, which changes visibility and would otherwise call
    // back into a half-destroyed object.
    g_signal_handlers_disconnect_by_data(m_window.get(), this);
    for (auto& child : m_subviews)
        if (auto* node = viewNode(child.get()))
            ViewTree::superview(*node) = nullptr;
    if (m_rootView)
        if (auto* node = viewNode(m_rootView.get()))
            ViewTree::superview(*node) = nullptr;
    gtk_window_destroy(GTK_WINDOW(m_window.get()));
}

// The minimised state belongs to the GDK surface, which exists only once the window is realized,
// so this runs from the "realize" signal and not from the constructor.
void Window::connectSurface()
{
    m_surface = gtk_native_get_surface(GTK_NATIVE(m_window.get()));
    if (!m_surface || !GDK_IS_TOPLEVEL(m_surface))
        return;
    m_stateHandler = g_signal_connect(m_surface, "notify::state", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
        static_cast<Window*>(data)->updateHidden();
    }), this);
}

void Window::updateHidden()
{
    bool minimized = m_surface && GDK_IS_TOPLEVEL(m_surface)
        && (gdk_toplevel_get_state(GDK_TOPLEVEL(m_surface)) & GDK_TOPLEVEL_STATE_MINIMIZED);
    bool hidden = minimized || !gtk_widget_get_visible(m_window.get());
    // Reports changes only. m_hidden starts out false, so showing the window for the first time
    // sends no event; the first one comes when it is minimised or hidden.
    if (hidden == m_hidden)
        return;
    m_hidden = hidden;
    if (m_events.hiddenChanged)
        m_events.hiddenChanged(hidden);
}

platform::Rect Window::frame() const
{
    int width = gtk_widget_get_width(m_window.get());
    int height = gtk_widget_get_height(m_window.get());
    // Before the first layout the widget has no size, so the default size stands in, 1024 x 720
    // unless it has been changed.
    if (width <= 0 || height <= 0)
        gtk_window_get_default_size(GTK_WINDOW(m_window.get()), &width, &height);
    return { 0, 0, double(width), double(height) };
}

void Window::addSubview(const std::shared_ptr<platform::View>& view)
{
    auto* child = viewNode(view.get());
    if (!child)
        return;
    auto keep = view;
    view->removeFromSuperview();
    gtk_overlay_add_overlay(overlay(), child->widget());
    m_subviews.push_back(view);
    ViewTree::superview(*child) = this;
    updateAccessibility();
}

void Window::subviewRemoved() { updateAccessibility(); }

// Ordered from back to front: the root view first, then the overlays as they were added.
// updateAccessibility relies on this order.
std::vector<std::shared_ptr<platform::View>> Window::subviews() const
{
    std::vector<std::shared_ptr<platform::View>> all;
    if (m_rootView)
        all.push_back(m_rootView);
    all.insert(all.end(), m_subviews.begin(), m_subviews.end());
    return all;
}

void Window::setRootViewController(std::shared_ptr<platform::ContentViewController> controller)
{
    // The old root view may live on elsewhere, so its superview pointer is cleared before
    // m_rootView is overwritten.
    if (m_rootView)
        if (auto* node = viewNode(m_rootView.get()))
            ViewTree::superview(*node) = nullptr;
    m_root = std::move(controller);
    m_rootView = m_root ? m_root->view() : nullptr;
    auto* node = m_rootView ? viewNode(m_rootView.get()) : nullptr;
    // Without a controller, or with a view that is not GTK-backed, this empties the main child.
    // The overlays above it stay.
    gtk_overlay_set_child(overlay(), node ? node->widget() : nullptr);
    if (node)
        ViewTree::superview(*node) = this;
    updateAccessibility();
}

void Window::updateAccessibility()
{
    // Everything behind the frontmost modal view is hidden from assistive technologies.
    auto all = subviews();
    size_t frontModal = all.size();
    // Searches from the front, so with several modal views the frontmost one counts. With root, A
    // (modal) and B, frontModal is 1: root is hidden, A and B are not. Without a modal view it
    // stays at the size and nothing is hidden.
    for (size_t i = all.size(); i-- > 0;) {
        if (all[i]->accessibilityViewIsModal()) {
            frontModal = i;
            break;
        }
    }
    for (size_t i = 0; i < all.size(); ++i) {
        auto* node = viewNode(all[i].get());
        if (!node)
            continue;
        bool hidden = frontModal < all.size() && i < frontModal;
        // Set for each view on every pass, false as well as true, so that views hidden by a modal
        // one come back once it has left.
        gtk_accessible_update_state(GTK_ACCESSIBLE(node->widget()), GTK_ACCESSIBLE_STATE_HIDDEN, hidden, -1);
    }
}

void Window::makeKeyAndVisible() { gtk_window_present(gtkWindow()); }

bool Window::isKeyWindow() const { return gtk_window_is_active(gtkWindow()); }

} // namespace calvento::gtk
