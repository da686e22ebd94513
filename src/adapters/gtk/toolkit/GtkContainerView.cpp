/*
 * Stacks subviews in a GtkOverlay and works out the rectangle of each one when the overlay asks
 * for it. Adding a subview puts its widget into the overlay and records the view with its
 * placement; at layout time that record is found again by widget and turned into a rectangle. The
 * background is painted from the draw signal, ahead of the overlay's own drawing of its children.
 */
#include "adapters/gtk/toolkit/GtkContainerView.h"

#include <algorithm>

namespace norv {

GtkContainerView::GtkContainerView(Size size) : GtkWidgetView<ContainerView>(gtk_overlay_new()) {
    // The overlay's own object owns the handlers' data: `this` outlives its widget's signals,
    // as the destructor disconnects them.
    positionHandler_ = g_signal_connect(widget(), "get-child-position",
                                        G_CALLBACK(+[](GtkOverlay*, GtkWidget* child, GdkRectangle* allocation,
                                                       GtkContainerView* self) -> gboolean {
                                            // False leaves the child to GtkOverlay's default
                                            // placement.
                                            return self->positionOf(child, allocation);
                                        }),
                                        this);
    drawHandler_ = g_signal_connect(widget(), "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, GtkContainerView* self) {
                                        self->paintBackground(cr);
                                        // FALSE lets the drawing go on to the children, which then
                                        // cover the background.
                                        return FALSE;
                                    }),
                                    this);
    // The size a window gives its content replaces the initial one; nothing to keep.
    (void)size;
}

GtkContainerView::~GtkContainerView() {
    // A widget destroyed already has lost its handlers.
    for (unsigned long handler : {positionHandler_, drawHandler_}) {
        // The base class drops its widget reference after this body, so the widget is still valid
        // here.
        if (g_signal_handler_is_connected(widget(), handler)) g_signal_handler_disconnect(widget(), handler);
    }
}

void GtkContainerView::setBackgroundColor(std::optional<Color> color) {
    background_ = color;
    gtk_widget_queue_draw(widget());
}

void GtkContainerView::paintBackground(cairo_t* cr) const {
    if (!background_) return;
    cairo_set_source_rgba(cr, background_->red, background_->green, background_->blue, background_->alpha);
    cairo_paint(cr);
}

void GtkContainerView::addSubview(std::shared_ptr<View> subview, SubviewPlacement placement) {
    GtkWidget* child = subview ? gtkWidgetOf(*subview) : nullptr;
    if (!child) return;
    // An overlay holds a single main child, so only the first edge-filling view takes that place.
    // A centred view is layered even when it comes first, because the main child is not placed
    // through positionOf.
    if (!hasMainChild_ && placement.kind == SubviewPlacement::Kind::fillsEdges) {
        gtk_container_add(GTK_CONTAINER(widget()), child);
        hasMainChild_ = true;
    } else {
        gtk_overlay_add_overlay(GTK_OVERLAY(widget()), child);
    }
    subviews_.emplace_back(std::move(subview), placement);
}

bool GtkContainerView::positionOf(GtkWidget* child, GdkRectangle* allocation) const {
    const auto found = std::find_if(subviews_.begin(), subviews_.end(), [child](const auto& entry) {
        return gtkWidgetOf(*entry.first) == child;
    });
    if (found == subviews_.end()) return false;
    const int width = gtk_widget_get_allocated_width(widget());
    const int height = gtk_widget_get_allocated_height(widget());
    const SubviewPlacement& placement = found->second;
    if (placement.kind == SubviewPlacement::Kind::fillsEdges) {
        *allocation = {0, 0, width, height};
        return true;
    }
    const int margin = static_cast<int>(placement.minimumSideMargin);
    // With width 800, margin 20 and maximum 480 the child gets min(760, 480) = 480 at x 160; with
    // width 300 it gets 260 at x 20. A maximum of zero or less sets no limit.
    int childWidth = std::max(0, width - 2 * margin);
    if (placement.maximumWidth > 0) childWidth = std::min(childWidth, static_cast<int>(placement.maximumWidth));
    int minimumWidth = 0;
    gtk_widget_get_preferred_width(child, &minimumWidth, nullptr);
    // The child's own minimum beats both margin and maximum, as GTK widgets must not be given
    // less. If it exceeds the container's width, x turns negative and the child sticks out equally
    // on both sides.
    childWidth = std::max(childWidth, minimumWidth);
    int minimumHeight = 0;
    int naturalHeight = 0;
    gtk_widget_get_preferred_height_for_width(child, childWidth, &minimumHeight, &naturalHeight);
    // The natural height is cut to the container's height but not below the minimum: natural 420,
    // minimum 80 in a container 300 high gives 300 at y 0.
    const int childHeight = std::min(std::max(naturalHeight, minimumHeight), std::max(height, minimumHeight));
    *allocation = {(width - childWidth) / 2, (height - childHeight) / 2, childWidth, childHeight};
    return true;
}

}  // namespace norv
