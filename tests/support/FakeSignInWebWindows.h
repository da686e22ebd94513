// Sign-in web windows that record what the owner asked of them and let the test play the web
// view and the user: navigation decisions, new-window requests, load failures, the content
// process ending and the close button. Threading: the test thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/SignInWebWindow.h"
#include "support/FakeWindow.h"

namespace norv {

class FakeSignInWebWindow final : public SignInWebWindow {
public:
    explicit FakeSignInWebWindow(SignInWebWindowStyle style)
        : style(std::move(style)), frame_{{0, 0}, this->style.contentSize} {}

    bool isVisible() const override { return visible; }
    void setDelegate(std::weak_ptr<SignInWebWindowDelegate> delegate) override { delegate_ = std::move(delegate); }
    Rect frame() const override { return frame_; }
    void setFrameOrigin(Point origin) override { frame_.origin = origin; }
    void center() override { centred = true; }
    void makeKeyAndOrderFront() override { visible = true; }
    void close() override {
        closed = true;
        visible = false;
    }
    void load(const HttpRequest& request) override { loads.push_back(request); }
    void stopLoading() override { ++stopLoadingCalls; }

    std::shared_ptr<SignInWebWindowDelegate> delegate() const { return delegate_.lock(); }

    // A navigation of the main frame (or of a sub-frame, or a new-window request with no frame);
    // answers the delegate's decision, none when there is no delegate.
    std::optional<WebViewNavigationActionPolicy> navigate(const std::string& url, bool mainFrame = true,
                                                          bool newWindow = false) {
        auto target = delegate();
        if (!target) return std::nullopt;
        WebViewNavigationAction action{Url::parse(url), std::nullopt};
        if (!newWindow) action.targetFrame = WebViewFrameInfo{mainFrame, ""};
        std::optional<WebViewNavigationActionPolicy> decision;
        target->decidePolicyFor(action, [&decision](WebViewNavigationActionPolicy policy) { decision = policy; });
        return decision;
    }
    // The user clicks the close button.
    void userCloses() {
        closed = true;
        visible = false;
        if (auto target = delegate()) target->windowWillClose();
    }

    const SignInWebWindowStyle style;
    std::vector<HttpRequest> loads;
    int stopLoadingCalls = 0;
    bool visible = false;
    bool centred = false;
    bool closed = false;

private:
    Rect frame_;
    std::weak_ptr<SignInWebWindowDelegate> delegate_;
};

class FakeSignInWebWindows final : public SignInWebWindows {
public:
    std::shared_ptr<SignInWebWindow> makeWindow(const SignInWebWindowStyle& style) override {
        auto window = std::make_shared<FakeSignInWebWindow>(style);
        windows.push_back(window);
        return window;
    }
    std::shared_ptr<Window> makeEmptyWindow() override {
        auto window = std::make_shared<FakeWindow>("empty", false);
        emptyWindows.push_back(window);
        return window;
    }
    std::optional<Rect> frameOf(const Window& window) const override {
        for (const auto& [known, frame] : frames) {
            if (known.get() == &window) return frame;
        }
        return std::nullopt;
    }

    std::shared_ptr<FakeSignInWebWindow> last() const { return windows.empty() ? nullptr : windows.back(); }

    std::vector<std::shared_ptr<FakeSignInWebWindow>> windows;
    std::vector<std::shared_ptr<FakeWindow>> emptyWindows;
    // Frames of the application's other windows, as `frameOf` tells them.
    std::vector<std::pair<std::shared_ptr<Window>, Rect>> frames;
};

}  // namespace norv
