// The view that shows the web application: its loads, what the shell reads of it, its delegates
// and the scripts it runs in the page.
//
// Threading: main thread only; every completion and delegate call runs on the main thread,
// later, never inside the call that started it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/PlatformError.h"
#include "foundation/Url.h"
#include "platform/Color.h"
#include "platform/HttpRequest.h"
#include "platform/KeyValueObservation.h"
#include "platform/View.h"
#include "platform/WebViewNavigationDelegate.h"
#include "platform/WebViewUIDelegate.h"

namespace norv {

class WebView : public View {
public:
    // None when the script ran, else the engine's error (a script that threw, a page gone).
    using EvaluationCompletion = std::function<void(std::optional<PlatformError> error)>;

    // The URL of the document shown or being loaded in the main frame; none before the first load.
    virtual std::optional<Url> url() const = 0;

    // Runs `javaScriptString` in the main frame's document, in the page's own script world.
    virtual void evaluateJavaScript(const std::string& javaScriptString, EvaluationCompletion completionHandler) = 0;

    // Starts a main-frame navigation to the request; it passes the navigation delegate's action
    // policy like any other. The request's cache policy and time-out apply to the main resource.
    virtual void load(const HttpRequest& request) = 0;
    // Loads the current page again, revalidating what is cached.
    virtual void reload() = 0;
    // Stops every load of the view; a navigation that stops this way fails as cancelled.
    virtual void stopLoading() = 0;

    // False: the view paints no background of its own, so the window's shows where the page
    // paints none.
    virtual void setDrawsBackground(bool drawsBackground) = 0;
    // The colour shown when the page is scrolled past its edges.
    virtual void setUnderPageBackgroundColor(const Color& color) = 0;
    virtual void setAllowsBackForwardNavigationGestures(bool allows) = 0;
    // Whether the engine's inspector may be opened on the view.
    virtual void setInspectable(bool inspectable) = 0;

    virtual void setNavigationDelegate(std::weak_ptr<WebViewNavigationDelegate> delegate) = 0;
    virtual void setUIDelegate(std::weak_ptr<WebViewUIDelegate> delegate) = 0;

    // The page's declared theme colour (`<meta name="theme-color">`), none when it declares none.
    virtual std::optional<Color> themeColor() const = 0;
    // Calls `onChange` after each change of `themeColor`, never for the value it has now.
    [[nodiscard]] virtual std::unique_ptr<KeyValueObservation> observeThemeColor(std::function<void()> onChange) = 0;
};

}  // namespace norv
