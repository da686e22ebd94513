// Small helpers for styling widgets: one CSS provider of our own per widget, replaced each time
// the widget's style of ours changes, and conversions between our colours and GDK's.
//
// Threading: main thread only.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include "platform/Color.h"

namespace norv::GtkStyle {

// Replaces the widget's own style rules with `css` (declarations only, e.g. "color: red;"),
// which apply to the widget itself at application priority.
void setOwnCss(GtkWidget* widget, std::string_view declarations);
std::string cssColor(const Color& color);
GdkRGBA rgba(const Color& color);
Color color(const GdkRGBA& rgba);

// The size of the desktop's interface font in points (gtk-font-name), 11 when it names none.
double baseFontPoints();

}  // namespace norv::GtkStyle
