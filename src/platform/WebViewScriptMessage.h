// A message that a page posted to a named script message handler
// (`window.webkit.messageHandlers.<name>.postMessage(body)`), with what is known of the frame
// that sent it.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace norv {

// The frame that sent a message. Both fields describe that frame itself, never the web view's
// current page: a cross-origin sub-frame must not be reported with the top document's host.
// An engine that delivers a message without saying which frame sent it (a plain handler of
// WebKitGTK is one) cannot fill this faithfully; its adapter either learns the frame on the page
// side (a web-process extension that sees the sending frame) or reports `isMainFrame` false and
// the host it can vouch for, or the empty text, so that the receiver refuses the message.
struct WebViewFrameInfo {
    bool isMainFrame = false;
    // The host of the frame's security origin, as the engine gives it; empty for an opaque
    // origin (a sandboxed frame, a data URL) or when the host is not known.
    std::string securityOriginHost;
};

struct WebViewScriptMessage {
    std::string name;  // the handler's name
    // The posted value as JSON: strings, numbers, booleans, null, arrays and objects. A value
    // that JSON cannot carry (undefined, a function) arrives as null.
    nlohmann::json body;
    WebViewFrameInfo frameInfo;
};

}  // namespace norv
