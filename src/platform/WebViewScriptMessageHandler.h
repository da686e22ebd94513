// Receives the messages of the script message handlers it is registered under.
//
// Threading: messages are delivered on the main thread, one at a time, in the order the page
// posted them.
#pragma once

#include "platform/WebViewScriptMessage.h"

namespace norv {

class WebViewUserContentController;

class WebViewScriptMessageHandler {
public:
    virtual ~WebViewScriptMessageHandler() = default;
    virtual void userContentController(WebViewUserContentController& controller,
                                       const WebViewScriptMessage& didReceive) = 0;
};

}  // namespace norv
