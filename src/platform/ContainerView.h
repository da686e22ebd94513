// A plain view that holds other views, each placed by a rule, and may paint a background.
//
// Threading: main thread only.
#pragma once

#include <memory>
#include <optional>

#include "platform/Color.h"
#include "platform/View.h"

namespace norv {

// Where a subview sits in its container.
struct SubviewPlacement {
    enum class Kind {
        // Top, bottom, leading and trailing edges pinned to the container's.
        fillsEdges,
        // Centred both ways, at most `maximumWidth` wide and at least `minimumSideMargin` from
        // the container's leading and trailing edges; as tall as its content needs.
        centred,
    };

    Kind kind = Kind::fillsEdges;
    double maximumWidth = 0;
    double minimumSideMargin = 0;

    static SubviewPlacement fillingEdges() { return {}; }
    static SubviewPlacement centred(double maximumWidth, double minimumSideMargin) {
        return {Kind::centred, maximumWidth, minimumSideMargin};
    }
    friend bool operator==(const SubviewPlacement&, const SubviewPlacement&) = default;
};

class ContainerView : public View {
public:
    // The colour painted behind the subviews; none paints nothing.
    virtual void setBackgroundColor(std::optional<Color> color) = 0;
    // Adds `subview` above every subview added before it.
    virtual void addSubview(std::shared_ptr<View> subview, SubviewPlacement placement) = 0;
};

}  // namespace norv
