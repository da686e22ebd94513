// The questions a web view asks about its navigations and the events of its loads.
//
// Threading: every call on the main thread. Each decision handler must be called exactly once,
// before the call that received it returns.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/PlatformError.h"
#include "foundation/Url.h"
#include "platform/HttpRequest.h"
#include "platform/WebViewScriptMessage.h"

namespace norv {

class WebView;

enum class NavigationActionPolicy { cancel, allow };
enum class NavigationResponsePolicy { cancel, allow };

struct WebNavigationAction {
    // The frame the navigation would load into; none for a request to open a new window.
    // `isMainFrame` names that frame itself, as learned by the engine, never guessed from the
    // view's URL.
    std::optional<WebViewFrameInfo> targetFrame;
    // None when the request has no URL, or when its URL does not parse as one.
    std::optional<HttpRequest> request;
    // The engine's URL text when the request has a URL that does not parse (engines leave some
    // characters raw that RFC 3986 forbids, such as "|" or "^"); `request` is none then. Such an
    // action must never be taken for one without a URL: its URL can lead anywhere.
    std::optional<std::string> unparsedURL;
};

struct WebNavigationResponse {
    // Whether the response is for the main frame's main resource.
    bool isForMainFrame = false;
    // The URL that answered; none when the response has none.
    std::optional<Url> url;
    // None when the response is not an HTTP response (a file, a data URL).
    std::optional<int> httpStatusCode;
};

// The errors of the web engine itself (load errors of the network are `NSURLErrorDomain`).
namespace WebKitError {
inline constexpr std::string_view domain = "WebKitErrorDomain";
// The load was interrupted because a policy decision (a cancel, a download) stopped it.
inline constexpr std::int64_t frameLoadInterruptedByPolicyChange = 102;
}  // namespace WebKitError

// Held weakly by the web view.
class WebViewNavigationDelegate {
public:
    using ActionDecisionHandler = std::function<void(NavigationActionPolicy)>;
    using ResponseDecisionHandler = std::function<void(NavigationResponsePolicy)>;

    virtual ~WebViewNavigationDelegate() = default;

    virtual void decidePolicyForNavigationAction(WebView& webView, const WebNavigationAction& navigationAction,
                                                 ActionDecisionHandler decisionHandler) = 0;
    // The answer `decidePolicyForNavigationAction` would give to this action in the main frame,
    // with nothing else it would do (no URL opened elsewhere, no line logged). An engine that
    // learns a navigation's frame only once its first request is about to leave asks this for
    // an action it allowed for an unknown frame: a main-frame navigation that this refuses is then
    // stopped before its request leaves, and `decidePolicyForNavigationAction` is asked again for
    // the main frame. Allow, the default, lets such a navigation be asked about only at its answer.
    virtual NavigationActionPolicy mainFramePolicy(const WebNavigationAction& navigationAction) {
        (void)navigationAction;
        return NavigationActionPolicy::allow;
    }
    virtual void decidePolicyForNavigationResponse(WebView& webView, const WebNavigationResponse& navigationResponse,
                                                   ResponseDecisionHandler decisionHandler) = 0;
    // A main-frame navigation started; the new document has not been committed yet.
    virtual void didStartProvisionalNavigation(WebView& webView) = 0;
    // A committed navigation failed.
    virtual void didFail(WebView& webView, const PlatformError& error) = 0;
    // A navigation failed before its document was committed (no connection, unknown host, ...).
    virtual void didFailProvisionalNavigation(WebView& webView, const PlatformError& error) = 0;
    // The process that ran the page's content ended; the view shows nothing until it loads again.
    virtual void webContentProcessDidTerminate(WebView& webView) = 0;
};

}  // namespace norv
