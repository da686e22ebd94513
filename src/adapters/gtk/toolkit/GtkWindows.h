// The application's GTK windows: the `Windows` port, and the link from a GTK window back to the
// `Window` object of ours that owns it, which a view uses to name its window.
//
// Threading: main thread only.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "platform/Windows.h"

namespace norv {

class GtkAppWindow;
class UserDefaults;

class GtkWindows final : public Windows, public std::enable_shared_from_this<GtkWindows> {
public:
    // Saved window frames go to `defaults` (the application's standard suite).
    explicit GtkWindows(std::shared_ptr<UserDefaults> defaults);

    // The active window when the application is in front, else none.
    std::shared_ptr<Window> mainWindow() const override;
    std::vector<std::shared_ptr<Window>> windows() const override;
    std::shared_ptr<Window> makeWindow(Rect contentRect, WindowStyleMask style, WindowBacking backing,
                                       bool defer) override;

    // The window of ours that holds `widget`; none when it lies in no window of ours.
    static std::shared_ptr<Window> windowOf(GtkWidget* widget);
    // The GTK window behind a window of ours; none for a window of another kind.
    static GtkWindow* gtkWindowOf(const Window& window);

private:
    std::shared_ptr<UserDefaults> defaults_;
    std::vector<std::weak_ptr<GtkAppWindow>> windows_;
};

}  // namespace norv
