// `ContainerView` over a GtkOverlay: the first subview fills it, each later one lies above the
// ones before (the error overlay above the web view). A centred subview is placed by the
// overlay's child-position question: at most its maximum width, at least its side margins from
// the edges, as tall as it needs for that width, centred both ways.
//
// Threading: main thread only.
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "adapters/gtk/toolkit/GtkWidgetView.h"
#include "platform/ContainerView.h"

namespace norv {

class GtkContainerView final : public GtkWidgetView<ContainerView> {
public:
    explicit GtkContainerView(Size size);
    ~GtkContainerView() override;

    void setBackgroundColor(std::optional<Color> color) override;
    void addSubview(std::shared_ptr<View> subview, SubviewPlacement placement) override;

    // For the overlay's signals.
    bool positionOf(GtkWidget* child, GdkRectangle* allocation) const;
    void paintBackground(cairo_t* cr) const;

private:
    std::optional<Color> background_;
    // The container keeps its subviews, as a view hierarchy does.
    std::vector<std::pair<std::shared_ptr<View>, SubviewPlacement>> subviews_;
    bool hasMainChild_ = false;
    unsigned long positionHandler_ = 0;
    unsigned long drawHandler_ = 0;
};

}  // namespace norv
