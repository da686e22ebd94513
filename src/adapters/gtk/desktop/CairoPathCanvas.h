// A path canvas over a cairo context.
#pragma once

#include <cairo.h>

#include "platform/DrawnImage.h"

namespace norv {

class CairoPathCanvas final : public PathCanvas {
public:
    // `red`, `green`, `blue`, `alpha` colour every fill (a template image takes the colour of
    // where it stands; black otherwise).
    CairoPathCanvas(cairo_t* cairo, double red, double green, double blue, double alpha)
        : cairo_(cairo), red_(red), green_(green), blue_(blue), alpha_(alpha) {}
    void moveTo(Point point) override { cairo_move_to(cairo_, point.x, point.y); }
    void lineTo(Point point) override { cairo_line_to(cairo_, point.x, point.y); }
    void closePath() override { cairo_close_path(cairo_); }
    void fill(FillColor) override {
        cairo_set_source_rgba(cairo_, red_, green_, blue_, alpha_);
        cairo_fill(cairo_);
    }

private:
    cairo_t* cairo_;
    double red_, green_, blue_, alpha_;
};

}  // namespace norv
