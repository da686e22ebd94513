// The application's windows, as far as alerts need them: which window a sheet attaches to.
//
// Threading: main thread only. A window is known by its identity (the object itself).
#pragma once

#include <memory>
#include <vector>

namespace norv {

class Window {
public:
    virtual ~Window() = default;
    virtual bool isVisible() const = 0;
};

class Windows {
public:
    virtual ~Windows() = default;
    // The application's main window, none when no window is main (for instance while it is
    // in the background or all windows are closed).
    virtual std::shared_ptr<Window> mainWindow() const = 0;
    // Every window of the application, in the application's own order, visible or not.
    virtual std::vector<std::shared_ptr<Window>> windows() const = 0;

    // Where an alert that belongs to no particular window is shown as a sheet: the main
    // window, else the first visible window, else none.
    std::shared_ptr<Window> windowForSheet() const {
        if (auto main = mainWindow()) {
            return main;
        }
        for (auto& window : windows()) {
            if (window && window->isVisible()) {
                return window;
            }
        }
        return nullptr;
    }
};

}  // namespace norv
