// A canvas that records the path drawn into it and its bounds.
#pragma once

#include <algorithm>
#include <limits>
#include <vector>

#include "platform/DrawnImage.h"

namespace norv {

// Keeps path points in call order and counts moves and closes, so a test can check a drawing's
// shape and extent without rendering it.
class RecordingPathCanvas final : public PathCanvas {
public:
    void moveTo(Point point) override { add(point, true); }
    void lineTo(Point point) override { add(point, false); }
    void closePath() override { ++closes; }
    void fill(FillColor color) override { fills.push_back(color); }

    std::vector<Point> points;
    int moves = 0;
    int closes = 0;
    std::vector<FillColor> fills;
    // The extremes start inverted so that the first point replaces all four. Points (2,5) and
    // (6,1) give origin (2,1) and size (4,4). At least one point must be recorded first.
    Rect bounds() const {
        double minX = std::numeric_limits<double>::max(), minY = minX;
        double maxX = std::numeric_limits<double>::lowest(), maxY = maxX;
        for (const auto& p : points) {
            minX = std::min(minX, p.x);
            minY = std::min(minY, p.y);
            maxX = std::max(maxX, p.x);
            maxY = std::max(maxY, p.y);
        }
        return Rect{{minX, minY}, {maxX - minX, maxY - minY}};
    }

private:
    void add(Point point, bool move) {
        points.push_back(point);
        if (move) ++moves;
    }
};

}  // namespace norv
