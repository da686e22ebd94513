// A window of its own that holds one web view, for a sign-in page the application shows itself:
// what the window and its web view tell their delegate, and what the owner asks of them.
//
// Threading: main thread only. Delegate calls run on the main thread, never inside a call the
// owner made, except `windowWillClose`, which `close` does not trigger.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/PlatformError.h"
#include "foundation/Url.h"
#include "platform/HttpRequest.h"
#include "platform/WebViewScriptMessage.h"
#include "platform/Windows.h"

namespace norv {

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// Screen coordinates, origin at the bottom left.
struct Rect {
    Point origin;
    Size size;
    double midX() const { return origin.x + size.width / 2; }
    double midY() const { return origin.y + size.height / 2; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// A navigation the web view is about to make.
struct WebViewNavigationAction {
    std::optional<Url> requestURL;
    // The frame the navigation loads into; none for a request to open a new window.
    std::optional<WebViewFrameInfo> targetFrame;
};

enum class WebViewNavigationActionPolicy { cancel, allow };

class SignInWebWindowDelegate {
public:
    using DecisionHandler = std::function<void(WebViewNavigationActionPolicy)>;

    virtual ~SignInWebWindowDelegate() = default;

    // Every navigation of the web view, frames included; the handler is called exactly once.
    virtual void decidePolicyFor(const WebViewNavigationAction& navigationAction, DecisionHandler decisionHandler) = 0;
    // A request for a new window (a link with a target, window.open). No web view is made for it.
    virtual void createWebViewWith(const WebViewNavigationAction& navigationAction) = 0;
    // A committed navigation failed.
    virtual void didFail(const PlatformError& error) = 0;
    // A navigation failed before it committed.
    virtual void didFailProvisionalNavigation(const PlatformError& error) = 0;
    virtual void webContentProcessDidTerminate() = 0;
    // The user closed the window.
    virtual void windowWillClose() = 0;
};

// How the window looks: titled, closable and resizable, without a minimise control.
struct SignInWebWindowStyle {
    std::string title;
    Size contentSize;
    Size minimumContentSize;
};

class SignInWebWindow : public Window {
public:
    // Held weakly; none detaches it.
    virtual void setDelegate(std::weak_ptr<SignInWebWindowDelegate> delegate) = 0;
    virtual Rect frame() const = 0;
    virtual void setFrameOrigin(Point origin) = 0;
    virtual void center() = 0;
    virtual void makeKeyAndOrderFront() = 0;
    // Closes the window without telling the delegate.
    virtual void close() = 0;

    // The web view's loading.
    virtual void load(const HttpRequest& request) = 0;
    virtual void stopLoading() = 0;
};

class SignInWebWindows {
public:
    virtual ~SignInWebWindows() = default;
    // A window created at once, not yet shown, whose web view keeps its website data (cookies) in
    // the default, persistent store.
    virtual std::shared_ptr<SignInWebWindow> makeWindow(const SignInWebWindowStyle& style) = 0;
    // An empty window that is never shown, to present over when there is no other.
    virtual std::shared_ptr<Window> makeEmptyWindow() = 0;
    // The frame of one of the application's windows; none when it cannot be told.
    virtual std::optional<Rect> frameOf(const Window& window) const = 0;
};

}  // namespace norv
