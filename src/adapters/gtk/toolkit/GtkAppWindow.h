// `Window` over a GtkWindow.
//
// - A hidden title with a transparent title bar is a header bar of our own that shows no title
//   and paints nothing, so the window's background colour shows through it; the window keeps
//   its title for the desktop's window list. Such client-side decorations repaint cleanly only
//   on a compositing desktop: without a compositor the desktop's own title bar serves instead.
// - The content's minimum size is the content widget's size request.
// - A saved frame is kept in the application's defaults under "NSWindow Frame " followed by the
//   autosave name, as "x y width height" in the desktop's coordinates, written shortly after
//   each move or resize.
// - Closing (the title bar's button, the desktop's close command, `performClose`) tells the
//   delegate, then hides the window, or destroys it when it is released when closed.
//
// Threading: main thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/UserDefaults.h"
#include "platform/Windows.h"

namespace norv {

class GtkAppWindow final : public Window, public std::enable_shared_from_this<GtkAppWindow> {
public:
    static constexpr std::string_view frameKeyPrefix = "NSWindow Frame ";

    // `defaults` may be none: frames are then neither restored nor saved.
    static std::shared_ptr<GtkAppWindow> create(Rect contentRect, WindowStyleMask style,
                                                std::shared_ptr<UserDefaults> defaults);
    ~GtkAppWindow() override;

    GtkWindow* gtkWindow() const { return window_; }
    // Whether a window on `window`'s screen draws its own title bar (the screen composites).
    static bool drawsOwnTitlebar(GtkWindow* window);
    const std::string& frameAutosaveName() const { return autosaveName_; }

    bool isVisible() const override;
    void setTitle(std::string_view title) override;
    void setTitlebarAppearsTransparent(bool transparent) override;
    void setTitleVisibility(WindowTitleVisibility visibility) override;
    void setTabbingMode(WindowTabbingMode mode) override;
    void setReleasedWhenClosed(bool released) override;
    void setBackgroundColor(const Color& color) override;
    Color backgroundColor() const override;
    void setContentView(std::shared_ptr<View> view) override;
    void setContentMinSize(Size size) override;
    void setContentSize(Size size) override;
    void center() override;
    bool setFrameAutosaveName(std::string_view name) override;
    void makeKeyAndOrderFront() override;
    void orderOut() override;
    void setDelegate(std::weak_ptr<WindowDelegate> delegate) override;

    // Closes the window as its title bar's button does.
    void performClose();
    void close() override { performClose(); }
    // The frame as it is saved: position and size of the window on the desktop.
    Rect frame() const override;
    // Moves the window's top-left corner, in the desktop's coordinates, as `frame` gives them.
    void setFrameOrigin(Point origin) override;

    // For the signal handlers.
    bool closeRequested();
    void configured();
    void saveFrame();

    // Set by `GtkWindows`: another window already uses an autosave name.
    std::function<bool(std::string_view name, const GtkAppWindow& asking)> nameTaken;

private:
    GtkAppWindow(GtkWindow* window, std::shared_ptr<UserDefaults> defaults);
    void updateTitlebar();
    void restoreFrame();

    GtkWindow* window_;
    std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<View> content_;
    std::weak_ptr<WindowDelegate> delegate_;
    std::string title_;
    std::string autosaveName_;
    Color background_ = Color::black();
    bool releasedWhenClosed_ = true;
    bool titleHidden_ = false;
    bool titlebarTransparent_ = false;
    GtkWidget* headerBar_ = nullptr;
    unsigned saveSource_ = 0;
    bool closed_ = false;
};

}  // namespace norv
