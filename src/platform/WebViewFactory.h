// Makes web views.
//
// Threading: main thread only.
#pragma once

#include <memory>

#include "platform/WebView.h"
#include "platform/WebViewConfiguration.h"

namespace norv {

class WebViewFactory {
public:
    virtual ~WebViewFactory() = default;
    // A web view with an empty frame, showing nothing, made with `configuration`.
    virtual std::shared_ptr<WebView> makeWebView(const WebViewConfiguration& configuration) = 0;
};

}  // namespace norv
