// A light or dark look for one window of ours while the rest of the application keeps its own:
// GTK 3 themes the whole process at once, so the window takes a style class whose colours
// (background, text, buttons, fields) come from a stylesheet of ours.
//
// Threading: main thread only.
#pragma once

#include <gtk/gtk.h>

#include "platform/Appearance.h"

namespace norv::PanelAppearance {

void apply(GtkWidget* window, AppearanceName appearance);

}  // namespace norv::PanelAppearance
