// The part of a web view's configuration that carries the application's user scripts and its
// named script message handlers. One controller is made before its web view and handed to the
// view's configuration; what is added later takes effect from the next document on.
//
// Threading: main thread only.
#pragma once

#include <memory>
#include <string_view>

#include "platform/WebViewScriptMessageHandler.h"
#include "platform/WebViewUserScript.h"

namespace norv {

class WebViewUserContentController {
public:
    virtual ~WebViewUserContentController() = default;

    // Registers `handler` under `name`; the page reaches it as
    // `window.webkit.messageHandlers.<name>`. The controller holds the handler strongly for its
    // whole life, so a handler that must not be kept alive by it registers a forwarder that holds
    // it weakly. A name is registered at most once.
    virtual void add(std::shared_ptr<WebViewScriptMessageHandler> scriptMessageHandler, std::string_view name) = 0;

    virtual void addUserScript(WebViewUserScript userScript) = 0;
    // Removes every user script added so far, at once.
    virtual void removeAllUserScripts() = 0;
};

}  // namespace norv
