// A template image as a symbolic icon file: the image's filled outlines as one SVG path that
// the desktop colours for where it stands (a panel draws it in its own foreground colour, as
// the system draws a template image in the menu bar's colour).
//
// - The path is a `path` element of the colour-scheme text class, so both kinds of panel that
//   recolour icons find it; a panel that does not recolour gets the fallback colour.
// - The dimmed form is the outline of the mark only, a ring of `ringWidth` points inside each
//   outline, in part transparent: it stays plainly apart from the filled mark on any panel.
// - For an icon drawn in this process (the legacy tray's), the same mark as a symbolic PNG:
//   black with the mark's coverage as alpha, which the toolkit recolours as it does the SVG's
//   path, and which it reads without loading an SVG renderer.
//
// Threading: any thread; no state.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/DrawnImage.h"

namespace norv::SymbolicMark {

inline constexpr double ringWidth = 1.0;
inline constexpr double dimmedOpacity = 0.8;
// The symbolic PNG's size: the toolkit scales an icon down to the tray's size, never up.
inline constexpr int pngPixels = 64;

using Outline = std::vector<Point>;

// The closed outlines the image's handler fills, in the image's points.
std::vector<Outline> outlines(const DrawnImage& image);
// `outline` moved inwards by `distance` points along each edge.
Outline inset(const Outline& outline, double distance);
// The SVG text of the image, filled or dimmed, with `fallbackColor` ("#rrggbb").
std::string svg(const DrawnImage& image, bool dimmed, const std::string& fallbackColor);
// Writes `svg` to `file` through a temporary file beside it; false when it could not.
bool write(const std::filesystem::path& file, const std::string& svg);
// Writes the image, filled or dimmed, as a `pixels`-square symbolic PNG to `file` (named
// "<name>-symbolic.symbolic.png"), through a temporary file beside it; false when it could not.
bool writePng(const std::filesystem::path& file, const DrawnImage& image, bool dimmed, int pixels = pngPixels);

}  // namespace norv::SymbolicMark
