// Points, sizes and rectangles of the user interface, in points. The origin of a view's own
// coordinates is its top-left corner, with y growing downwards.
#pragma once

namespace norv {

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    Point origin;
    Size size;
    friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace norv
