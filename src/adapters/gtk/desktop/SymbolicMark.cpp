/*
 * Turns the filled shapes of a drawn image into icon files, as SVG text or as a PNG. Both forms
 * replay the image's drawing handler on a canvas that records points, and both get the dimmed look
 * by adding an inset copy of each outline and filling by the even-odd rule. `svg` returns text for
 * `write` to store, while `writePng` draws and stores in one call. Both writers end in the same
 * rename of a partial file.
 */
#include "adapters/gtk/desktop/SymbolicMark.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <system_error>

namespace norv::SymbolicMark {
namespace {

// An outline counts once it is closed or filled; a path left open is dropped at the next `moveTo`.
// The fill colour is ignored.
class RecordingCanvas final : public PathCanvas {
public:
    void moveTo(Point point) override {
        current_.clear();
        current_.push_back(point);
    }
    void lineTo(Point point) override { current_.push_back(point); }
    void closePath() override {
        // Fewer than three points enclose no area. Clearing afterwards keeps a `fill` right after
        // `closePath` from recording the same outline twice.
        if (current_.size() >= 3) filled_.push_back(current_);
        current_.clear();
    }
    void fill(FillColor) override { closePath(); }
    std::vector<Outline> take() { return std::move(filled_); }

private:
    Outline current_;
    std::vector<Outline> filled_;
};

// Shoelace sum, with the last point joined to the first. The square (0,0) (10,0) (10,10) (0,10)
// gives (0 + 100 + 100 + 0) / 2 = 100, and -100 in reverse order. `inset` needs only the sign.
double signedArea(const Outline& outline) {
    double area = 0;
    for (size_t i = 0; i < outline.size(); ++i) {
        const Point& a = outline[i];
        const Point& b = outline[(i + 1) % outline.size()];
        area += a.x * b.y - b.x * a.y;
    }
    return area / 2;
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", value);
    return text;
}

void appendPath(std::string& data, const Outline& outline) {
    for (size_t i = 0; i < outline.size(); ++i) {
        data += (i == 0 ? "M" : "L") + number(outline[i].x) + " " + number(outline[i].y) + " ";
    }
    data += "Z ";
}

}  // namespace

std::vector<Outline> outlines(const DrawnImage& image) {
    RecordingCanvas canvas;
    if (image.drawingHandler) image.drawingHandler(Rect{{0, 0}, {image.width, image.height}}, canvas);
    return canvas.take();
}

// Shifts each edge inwards and takes the crossings of neighbouring shifted edges as the new
// corners. With distance 1 the square (0,0) (10,0) (10,10) (0,10) gets its left edge at x = 1 and
// its top edge at y = 1, so its first corner becomes (1,1).
Outline inset(const Outline& outline, double distance) {
    const size_t count = outline.size();
    if (count < 3) return outline;
    // In a y-down space a positive area runs clockwise on screen; the inside lies to the right.
    const double side = signedArea(outline) > 0 ? 1.0 : -1.0;
    struct Line {
        Point point;
        Point direction;
    };
    std::vector<Line> moved;
    for (size_t i = 0; i < count; ++i) {
        const Point& a = outline[i];
        const Point& b = outline[(i + 1) % count];
        const double length = std::hypot(b.x - a.x, b.y - a.y);
        // A repeated point gives an edge without direction, and dividing by its length would spoil
        // the corners beside it. Skipped, its two neighbours meet directly.
        if (length == 0) continue;
        const Point direction{(b.x - a.x) / length, (b.y - a.y) / length};
        const Point inward{-direction.y * side, direction.x * side};
        moved.push_back({{a.x + inward.x * distance, a.y + inward.y * distance}, direction});
    }
    Outline result;
    for (size_t i = 0; i < moved.size(); ++i) {
        const Line& before = moved[(i + moved.size() - 1) % moved.size()];
        const Line& after = moved[i];
        const double cross = before.direction.x * after.direction.y - before.direction.y * after.direction.x;
        // Edges that continue in a straight line have no single crossing, and the division below
        // would blow up; the shifted start of the later edge serves as the corner.
        if (std::abs(cross) < 1e-9) {
            result.push_back(after.point);
            continue;
        }
        // Distance along the earlier edge to the crossing. At the square's first corner t = ((0 -
        // 1) * 0 - (1 - 10) * 1) / 1 = 9, which leads from (1,10) up to (1,1).
        const double t = ((after.point.x - before.point.x) * after.direction.y -
                          (after.point.y - before.point.y) * after.direction.x) /
                         cross;
        result.push_back({before.point.x + before.direction.x * t, before.point.y + before.direction.y * t});
    }
    return result;
}

std::string svg(const DrawnImage& image, bool dimmed, const std::string& fallbackColor) {
    std::string data;
    for (const Outline& outline : outlines(image)) {
        appendPath(data, outline);
        // Between an outline and its inset copy a point is enclosed once and painted; inside both
        // it is enclosed twice and stays empty, which leaves the ring.
        if (dimmed) appendPath(data, inset(outline, ringWidth));
    }
    // Drops the space after the last "Z". An image that fills nothing has no text here, and
    // `pop_back` must not run on an empty string.
    if (!data.empty()) data.pop_back();
    const std::string width = number(image.width);
    const std::string height = number(image.height);
    std::string text = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + width + "\" height=\"" + height +
                       "\" viewBox=\"0 0 " + width + " " + height + "\">\n";
    if (!image.accessibilityDescription.empty()) text += "<title>" + image.accessibilityDescription + "</title>\n";
    text += "<style id=\"current-color-scheme\" type=\"text/css\">.ColorScheme-Text { color:" + fallbackColor +
            "; }</style>\n";
    text += "<path class=\"ColorScheme-Text\" fill=\"currentColor\" fill-rule=\"evenodd\"";
    if (dimmed) text += " fill-opacity=\"" + number(dimmedOpacity) + "\"";
    text += " d=\"" + data + "\"/>\n</svg>\n";
    return text;
}

namespace {

// Moves the written `partial` over `file`; false (and `partial` gone) when `written` is false.
bool replace(const std::filesystem::path& partial, const std::filesystem::path& file, bool written) {
    // With an error code these calls do not throw: a failed rename comes back as false, and a
    // failed removal is ignored.
    std::error_code error;
    if (!written) {
        std::filesystem::remove(partial, error);
        return false;
    }
    std::filesystem::rename(partial, file, error);
    return !error;
}

void tracePath(cairo_t* cairo, const Outline& outline) {
    for (size_t i = 0; i < outline.size(); ++i) {
        if (i == 0) {
            cairo_move_to(cairo, outline[i].x, outline[i].y);
        } else {
            cairo_line_to(cairo, outline[i].x, outline[i].y);
        }
    }
    cairo_close_path(cairo);
}

}  // namespace

bool write(const std::filesystem::path& file, const std::string& svg) {
    const std::filesystem::path partial = file.string() + ".partial";
    bool written = false;
    {
        // The inner scope closes the stream before the rename. A write error may surface only at
        // the flush, so its result decides.
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << svg;
        written = static_cast<bool>(out.flush());
    }
    return replace(partial, file, written);
}

bool writePng(const std::filesystem::path& file, const DrawnImage& image, bool dimmed, int pixels) {
    if (pixels <= 0 || image.width <= 0 || image.height <= 0) return false;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels, pixels);
    cairo_t* cairo = cairo_create(surface);
    // As the SVG's view box: the whole image, its aspect kept, centred in the square.
    const double scale = pixels / std::max(image.width, image.height);
    // The offset is in pixels, so it must come before the scaling. A 32 by 16 image at 64 pixels
    // has scale 2 and moves by (0, 16).
    cairo_translate(cairo, (pixels - image.width * scale) / 2, (pixels - image.height * scale) / 2);
    cairo_scale(cairo, scale, scale);
    // The outlines form one path with a single fill, so nested ones cut holes just as in the SVG.
    for (const Outline& outline : outlines(image)) {
        tracePath(cairo, outline);
        if (dimmed) tracePath(cairo, inset(outline, ringWidth));
    }
    cairo_set_fill_rule(cairo, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_set_source_rgba(cairo, 0, 0, 0, dimmed ? dimmedOpacity : 1.0);
    cairo_fill(cairo);
    cairo_destroy(cairo);
    const std::filesystem::path partial = file.string() + ".partial";
    const bool written = cairo_surface_write_to_png(surface, partial.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return replace(partial, file, written);
}

}  // namespace norv::SymbolicMark
