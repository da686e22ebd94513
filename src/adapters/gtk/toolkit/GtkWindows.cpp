/*
 * Creates the application's windows and finds them again, either among those it made or from a
 * widget inside one. The list holds windows weakly, so callers own them and each lookup locks an
 * entry before using it. Creation is the only step that adds to the list, and it also drops
 * entries whose window has gone.
 */
#include "adapters/gtk/toolkit/GtkWindows.h"

#include <algorithm>

#include "adapters/gtk/toolkit/GtkAppWindow.h"

namespace norv {

GtkWindows::GtkWindows(std::shared_ptr<UserDefaults> defaults) : defaults_(std::move(defaults)) {}

std::shared_ptr<Window> GtkWindows::mainWindow() const {
    for (const auto& weak : windows_) {
        auto window = weak.lock();
        if (window && window->isVisible() && gtk_window_is_active(window->gtkWindow())) return window;
    }
    return nullptr;
}

std::vector<std::shared_ptr<Window>> GtkWindows::windows() const {
    std::vector<std::shared_ptr<Window>> all;
    for (const auto& weak : windows_) {
        if (auto window = weak.lock()) all.push_back(window);
    }
    return all;
}

std::shared_ptr<Window> GtkWindows::makeWindow(Rect contentRect, WindowStyleMask style, WindowBacking, bool) {
    auto window = GtkAppWindow::create(contentRect, style, defaults_);
    // The callback holds this object weakly, so a window does not prolong its life; once it is
    // gone, every name counts as free. The asking window is skipped, or its own saved name would
    // count as taken.
    window->nameTaken = [weak = weak_from_this()](std::string_view name, const GtkAppWindow& asking) {
        auto self = weak.lock();
        if (!self) return false;
        return std::any_of(self->windows_.begin(), self->windows_.end(), [&](const auto& other) {
            auto window = other.lock();
            return window && window.get() != &asking && window->frameAutosaveName() == name;
        });
    };
    std::erase_if(windows_, [](const auto& weak) { return weak.expired(); });
    windows_.push_back(window);
    return window;
}

std::shared_ptr<Window> GtkWindows::windowOf(GtkWidget* widget) {
    if (!widget) return nullptr;
    GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
    // GTK returns the topmost ancestor even for a widget that is in no window, so the result has
    // to be tested.
    if (!gtk_widget_is_toplevel(toplevel)) return nullptr;
    auto* weak = static_cast<std::weak_ptr<GtkAppWindow>*>(g_object_get_data(G_OBJECT(toplevel), "norv-window"));
    return weak ? weak->lock() : nullptr;
}

GtkWindow* GtkWindows::gtkWindowOf(const Window& window) {
    const auto* ours = dynamic_cast<const GtkAppWindow*>(&window);
    return ours ? ours->gtkWindow() : nullptr;
}

}  // namespace norv
