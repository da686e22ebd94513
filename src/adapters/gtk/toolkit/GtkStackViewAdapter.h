// `StackView` over a GtkBox. GtkBox gives hidden children neither room nor spacing, as the port
// asks; a custom spacing after a view becomes extra margin on the far side of that view.
//
// Threading: main thread only.
#pragma once

#include <memory>
#include <vector>

#include "adapters/gtk/toolkit/GtkWidgetView.h"
#include "platform/StackView.h"

namespace norv {

class GtkStackViewAdapter final : public GtkWidgetView<StackView> {
public:
    GtkStackViewAdapter();

    void setOrientation(StackOrientation orientation) override;
    void setAlignment(StackAlignment alignment) override;
    void setSpacing(double spacing) override;
    void addArrangedSubview(std::shared_ptr<View> view) override;
    void setCustomSpacing(double spacing, const View& afterView) override;
    void limitWidthToStack(const View& view) override;

private:
    void align(GtkWidget* child) const;
    void applyCustomSpacing();

    StackOrientation orientation_ = StackOrientation::horizontal;
    StackAlignment alignment_ = StackAlignment::centerX;
    double spacing_ = 8;
    std::vector<std::shared_ptr<View>> arranged_;
    std::vector<std::pair<GtkWidget*, double>> customSpacings_;
    std::vector<GtkWidget*> widthLimited_;
};

}  // namespace norv
