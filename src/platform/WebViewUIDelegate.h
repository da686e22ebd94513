// The web view's question about opening new windows.
//
// Threading: main thread only.
#pragma once

#include <memory>

#include "platform/WebViewNavigationDelegate.h"

namespace norv {

class WebView;

// Held weakly by the web view.
class WebViewUIDelegate {
public:
    virtual ~WebViewUIDelegate() = default;
    // The page asked for a new window (a link with a target of its own, `window.open`). Answers
    // the web view to show it in, or none to refuse; without a delegate the request is refused.
    virtual std::shared_ptr<WebView> createWebView(WebView& webView, const WebNavigationAction& navigationAction) = 0;
};

}  // namespace norv
