/*
 * Arranges views in a GtkBox, expressing alignment and per-view spacing as properties of the child
 * widgets. Custom gaps are margins computed from the stack's own spacing and direction, so
 * changing either one recomputes them. Added views are kept alive by shared pointers, while the
 * lists of custom gaps and width-limited children hold plain widget pointers that own nothing.
 */
#include "adapters/gtk/toolkit/GtkStackViewAdapter.h"

#include <algorithm>
#include <cmath>

namespace norv {

// Direction and spacing here must agree with the initial values of orientation_ and spacing_, from
// which the margins are computed.
GtkStackViewAdapter::GtkStackViewAdapter() : GtkWidgetView<StackView>(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8)) {}

void GtkStackViewAdapter::setOrientation(StackOrientation orientation) {
    orientation_ = orientation;
    gtk_orientable_set_orientation(GTK_ORIENTABLE(widget()), orientation == StackOrientation::vertical
                                                                  ? GTK_ORIENTATION_VERTICAL
                                                                  : GTK_ORIENTATION_HORIZONTAL);
    applyCustomSpacing();
}

void GtkStackViewAdapter::setAlignment(StackAlignment alignment) {
    alignment_ = alignment;
    for (const auto& view : arranged_) align(gtkWidgetOf(*view));
}

void GtkStackViewAdapter::setSpacing(double spacing) {
    spacing_ = spacing;
    gtk_box_set_spacing(GTK_BOX(widget()), static_cast<gint>(std::lround(spacing)));
    applyCustomSpacing();
}

void GtkStackViewAdapter::addArrangedSubview(std::shared_ptr<View> view) {
    GtkWidget* child = view ? gtkWidgetOf(*view) : nullptr;
    if (!child) return;
    align(child);
    // Neither expanding nor filling, the child takes just its natural length along the box.
    gtk_box_pack_start(GTK_BOX(widget()), child, FALSE, FALSE, 0);
    arranged_.push_back(std::move(view));
}

void GtkStackViewAdapter::setCustomSpacing(double spacing, const View& afterView) {
    GtkWidget* child = gtkWidgetOf(afterView);
    if (!child) return;
    // One entry per child: a later spacing for the same view replaces the earlier one.
    std::erase_if(customSpacings_, [child](const auto& entry) { return entry.first == child; });
    customSpacings_.emplace_back(child, spacing);
    applyCustomSpacing();
}

void GtkStackViewAdapter::limitWidthToStack(const View& view) {
    GtkWidget* child = gtkWidgetOf(view);
    if (!child) return;
    // A GtkBox never makes a child wider than itself; filling the width lets a wrapping label
    // break at the stack's width rather than at its own short natural width.
    widthLimited_.push_back(child);
    // Takes effect at once for a view already in the box; one added later is found in the list
    // when addArrangedSubview aligns it.
    align(child);
}

void GtkStackViewAdapter::align(GtkWidget* child) const {
    if (!child) return;
    // In a horizontal stack the cross axis is vertical, and children are centred there whatever
    // alignment_ says.
    if (orientation_ == StackOrientation::horizontal) {
        gtk_widget_set_valign(child, GTK_ALIGN_CENTER);
        return;
    }
    // The width limit is checked first and overrides the stack's alignment.
    if (std::find(widthLimited_.begin(), widthLimited_.end(), child) != widthLimited_.end()) {
        gtk_widget_set_halign(child, GTK_ALIGN_FILL);
        return;
    }
    switch (alignment_) {
    case StackAlignment::leading: gtk_widget_set_halign(child, GTK_ALIGN_START); break;
    case StackAlignment::centerX: gtk_widget_set_halign(child, GTK_ALIGN_CENTER); break;
    case StackAlignment::trailing: gtk_widget_set_halign(child, GTK_ALIGN_END); break;
    case StackAlignment::width: gtk_widget_set_halign(child, GTK_ALIGN_FILL); break;
    }
}

void GtkStackViewAdapter::applyCustomSpacing() {
    for (const auto& [child, spacing] : customSpacings_) {
        // The box already puts spacing_ between children, so the margin adds just the difference:
        // 20 after a view in a stack spaced by 8 gives 12. A custom spacing of 4 gives max(0, -4)
        // = 0 and the gap stays 8, since GTK margins cannot be negative.
        const gint extra = std::max<gint>(0, static_cast<gint>(std::lround(spacing - spacing_)));
        if (orientation_ == StackOrientation::vertical) {
            // Clears the margin that the other orientation may have left.
            gtk_widget_set_margin_end(child, 0);
            gtk_widget_set_margin_bottom(child, extra);
        } else {
            gtk_widget_set_margin_bottom(child, 0);
            gtk_widget_set_margin_end(child, extra);
        }
    }
}

}  // namespace norv
