// The application's windows: making one, what the program sets on it, which window a sheet
// attaches to, and the close it hears of through its delegate.
//
// Threading: main thread only. A window is known by its identity (the object itself).
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/Color.h"
#include "platform/Geometry.h"

namespace norv {

class View;
class Window;

struct WindowStyleMask {
    bool titled = true;
    bool closable = false;
    bool miniaturizable = false;
    bool resizable = false;
    friend bool operator==(const WindowStyleMask&, const WindowStyleMask&) = default;
};

enum class WindowBacking { buffered };
enum class WindowTitleVisibility { visible, hidden };
// Whether the window may join a group of tabs.
enum class WindowTabbingMode { automatic, preferred, disallowed };

// Hears of a window's close. Held weakly by the window.
class WindowDelegate {
public:
    virtual ~WindowDelegate() = default;
    // The user or the program closed the window; it is ordered out right after. A window that is
    // not released when closed can be shown again.
    virtual void windowWillClose(Window& window) = 0;
};

class Window {
public:
    virtual ~Window() = default;
    virtual bool isVisible() const = 0;

    virtual void setTitle(std::string_view title) = 0;
    // A transparent title bar lets the content show through it.
    virtual void setTitlebarAppearsTransparent(bool transparent) = 0;
    virtual void setTitleVisibility(WindowTitleVisibility visibility) = 0;
    virtual void setTabbingMode(WindowTabbingMode mode) = 0;
    // False: closing only orders the window out.
    virtual void setReleasedWhenClosed(bool released) = 0;
    virtual void setBackgroundColor(const Color& color) = 0;
    virtual Color backgroundColor() const = 0;

    // The view that fills the window's content area; its `window()` is this window from then on.
    virtual void setContentView(std::shared_ptr<View> view) = 0;
    virtual void setContentMinSize(Size size) = 0;
    virtual void setContentSize(Size size) = 0;
    // Centres the window on its screen.
    virtual void center() = 0;
    // The whole window in screen points, in the desktop's own coordinates, the same that
    // `setFrameOrigin` takes (so a window centred on another is placed the same way on every
    // desktop, whichever way its y axis grows).
    virtual Rect frame() const = 0;
    virtual void setFrameOrigin(Point origin) = 0;
    // Restores the frame saved under `name` when there is one (it replaces the size and position
    // set before) and saves the frame under it whenever it moves or resizes from now on. False
    // when another window of the application already uses the name.
    virtual bool setFrameAutosaveName(std::string_view name) = 0;

    // Shows the window in front of the others and makes it the key window.
    virtual void makeKeyAndOrderFront() = 0;
    // Hides the window without closing it.
    virtual void orderOut() = 0;
    // Closes the window as its close button does; the delegate hears of it.
    virtual void close() = 0;
    virtual void setDelegate(std::weak_ptr<WindowDelegate> delegate) = 0;
};

class Windows {
public:
    virtual ~Windows() = default;
    // The application's main window, none when no window is main (for instance while it is
    // in the background or all windows are closed).
    virtual std::shared_ptr<Window> mainWindow() const = 0;
    // Every window of the application, in the application's own order, visible or not.
    virtual std::vector<std::shared_ptr<Window>> windows() const = 0;

    // A new window, not yet visible, whose content area is `contentRect`; it joins `windows()`.
    virtual std::shared_ptr<Window> makeWindow(Rect contentRect, WindowStyleMask style, WindowBacking backing,
                                               bool defer) = 0;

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
