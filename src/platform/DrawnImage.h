// An image drawn on demand by a handler, as the UI adapter needs it: a size in points, the
// template flag (the system colours the image for where it stands) and an accessibility
// description. The handler draws into a canvas whose y axis points down (origin top left).
//
// Threading: main thread only.
#pragma once

#include <functional>
#include <string>

#include "platform/Geometry.h"

namespace norv {

enum class FillColor { black };

// A path in the making, then filled.
class PathCanvas {
public:
    virtual ~PathCanvas() = default;
    virtual void moveTo(Point point) = 0;
    virtual void lineTo(Point point) = 0;
    virtual void closePath() = 0;
    virtual void fill(FillColor color) = 0;
};

struct DrawnImage {
    double width = 0;
    double height = 0;
    bool isTemplate = false;
    std::string accessibilityDescription;
    // Draws the image into `rect`; answers whether it drew.
    std::function<bool(Rect rect, PathCanvas& canvas)> drawingHandler;
};

}  // namespace norv
