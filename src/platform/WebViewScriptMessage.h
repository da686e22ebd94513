// A message that a page posted to a named script message handler
// (`window.webkit.messageHandlers.<name>.postMessage(body)`), with what is known of the frame
// that sent it.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace norv {

// The frame that sent a message. Both fields describe that frame itself, never the web view's
// current page: a cross-origin sub-frame must not be reported with the top document's host.
//
// Not every engine says which frame posted a message. WebKitGTK's script message handlers do
// not: a sub-frame's message arrives looking like the main frame's. Its adapter therefore learns
// the frame on the page side, in a web-process extension that sees the sending frame (its
// main-frame flag and URI, whose security origin gives the host) and forwards the message with
// them. An adapter that cannot tell reports `isMainFrame` false, and the host only when it can
// vouch for it, so that the receiver refuses the message; it never guesses the main frame from
// the view's URL. Filtering on the page side instead (a handler reachable only from an isolated
// script world, relayed to by a top-frame script of the allowed hosts) is no substitute: the
// receiver would never hear of, nor log, the messages it refuses.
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
