// A window a test makes and shows or hides, or one the code made through FakeWindows, keeping
// everything the code set on it. Its `name` only helps failure messages.
//
// A saved frame (FakeWindows::saveFrame) replaces the content rectangle when the code sets the
// frame autosave name, as the platform restores it. The content size never goes below the
// minimum content size.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/Windows.h"

namespace norv {

class FakeWindows;

class FakeWindow final : public Window, public std::enable_shared_from_this<FakeWindow> {
public:
    explicit FakeWindow(std::string name = "window", bool visible = true)
        : name_(std::move(name)), visible_(visible) {}

    bool isVisible() const override { return visible_; }
    void setTitle(std::string_view title) override { title_ = title; }
    void setTitlebarAppearsTransparent(bool transparent) override { titlebarAppearsTransparent_ = transparent; }
    void setTitleVisibility(WindowTitleVisibility visibility) override { titleVisibility_ = visibility; }
    void setTabbingMode(WindowTabbingMode mode) override { tabbingMode_ = mode; }
    void setReleasedWhenClosed(bool released) override { releasedWhenClosed_ = released; }
    void setBackgroundColor(const Color& color) override { backgroundColor_ = color; }
    Color backgroundColor() const override { return backgroundColor_; }
    void setContentView(std::shared_ptr<View> view) override;
    void setContentMinSize(Size size) override;
    void setContentSize(Size size) override;
    void center() override;
    // The frame is the content area: the fake has no title bar.
    Rect frame() const override { return contentRect_; }
    void setFrameOrigin(Point origin) override { contentRect_.origin = origin; }
    bool setFrameAutosaveName(std::string_view name) override;
    void makeKeyAndOrderFront() override;
    void orderOut() override { visible_ = false; }
    void setDelegate(std::weak_ptr<WindowDelegate> delegate) override { delegate_ = std::move(delegate); }

    // A close by the user (the close button) or the program: the delegate hears of it, then the
    // window is ordered out.
    void close() override;

    void setVisible(bool visible) { visible_ = visible; }
    const std::string& name() const { return name_; }
    const std::string& title() const { return title_; }
    bool titlebarAppearsTransparent() const { return titlebarAppearsTransparent_; }
    WindowTitleVisibility titleVisibility() const { return titleVisibility_; }
    WindowTabbingMode tabbingMode() const { return tabbingMode_; }
    bool releasedWhenClosed() const { return releasedWhenClosed_; }
    const std::shared_ptr<View>& contentView() const { return contentView_; }
    Size contentMinSize() const { return contentMinSize_; }
    // The content area in screen points; the origin moves with `center` and restored frames.
    Rect contentRect() const { return contentRect_; }
    bool isCentred() const { return centred_; }
    const std::string& frameAutosaveName() const { return frameAutosaveName_; }
    int orderFrontCount() const { return orderFrontCount_; }
    int closeCount() const { return closeCount_; }
    std::shared_ptr<WindowDelegate> delegate() const { return delegate_.lock(); }

    // How FakeWindows made it.
    struct Creation {
        Rect contentRect;
        WindowStyleMask style;
        WindowBacking backing = WindowBacking::buffered;
        bool defer = false;
    };
    const std::optional<Creation>& creation() const { return creation_; }

private:
    friend class FakeWindows;

    std::string name_;
    bool visible_;
    std::string title_;
    bool titlebarAppearsTransparent_ = false;
    WindowTitleVisibility titleVisibility_ = WindowTitleVisibility::visible;
    WindowTabbingMode tabbingMode_ = WindowTabbingMode::automatic;
    bool releasedWhenClosed_ = true;
    // The platform's window background, a mid grey.
    Color backgroundColor_{0.5, 0.5, 0.5, 1};
    std::shared_ptr<View> contentView_;
    Size contentMinSize_;
    Rect contentRect_;
    bool centred_ = false;
    std::string frameAutosaveName_;
    int orderFrontCount_ = 0;
    int closeCount_ = 0;
    std::weak_ptr<WindowDelegate> delegate_;
    std::optional<Creation> creation_;
    // The windows that made it, for saved frames; may be gone.
    std::weak_ptr<FakeWindows> windows_;
};

}  // namespace norv
