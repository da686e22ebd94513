// What the web view adapter and the module in the web process (webprocess/NorvWebExtension.cpp)
// say to each other. Both sides include this header; it holds names and formats only.
//
// The page's script message handlers live in the web process: the module defines
// `window.webkit.messageHandlers.<name>.postMessage(body)` in every frame's own script world,
// for the handler names it was given, and forwards each post to the web view together with the
// frame that posted it. WebKitGTK's own handlers are not used, because they do not say which
// frame sent a message.
#pragma once

namespace norv::WebProcessMessages {

// Initialization data of a new web process: the handler names, GVariant "as".
inline constexpr const char* initializationFormat = "as";

// Page -> view: one post. Parameters "(ssbs)": handler name, the posted value as JSON text
// ("null" for a value that JSON cannot carry), whether the posting frame is the main frame, and
// the URI of that frame's document.
inline constexpr const char* scriptMessage = "norv.script-message";
inline constexpr const char* scriptMessageFormat = "(ssbs)";

// View -> page: the handler names from now on, "as"; sent when a name is added after the web
// process started. They take effect from the next document on.
inline constexpr const char* handlerNames = "norv.handler-names";

// A navigation action does not say which frame it targets; the web process knows, when the
// navigation's first request is about to leave. View -> page, "s": a URI whose navigation was
// allowed for its frame but that the main frame must not load; sent before the navigation goes
// on. The page stops that main-frame request before it leaves, by pointing it at
// `stoppedRequestUri`, and tells the view: page -> view, "s", the URI it stopped. WebKit fails
// the stopped load on its own, with nothing sent, and keeps the shown document.
inline constexpr const char* refuseInMainFrame = "norv.refuse-in-main-frame";
inline constexpr const char* mainFrameRequestStopped = "norv.main-frame-request-stopped";
// A restricted port, which WebKit refuses to connect to.
inline constexpr const char* stoppedRequestUri = "http://127.0.0.1:0/";

}  // namespace norv::WebProcessMessages
