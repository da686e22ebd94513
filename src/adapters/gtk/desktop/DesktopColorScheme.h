// The desktop's own light or dark preference, as opposed to the look this application forces on
// itself: GNOME's "color-scheme" setting where its schema is installed, else a dark GTK theme
// name. Changes of either are reported.
//
// Threading: main thread only.
#pragma once

#include <functional>
#include <memory>

namespace norv::DesktopColorScheme {

bool prefersDark();

// Calls `handler` on each change of the preference while the returned handle lives.
std::shared_ptr<void> observe(std::function<void()> handler);

}  // namespace norv::DesktopColorScheme
