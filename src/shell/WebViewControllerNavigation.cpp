// The web view's navigation and UI delegate answers.
#include "foundation/Text.h"
#include "platform/HttpError.h"
#include "platform/HttpStatusText.h"
#include "shell/WebViewController.h"

namespace norv {
namespace {

// The text with control characters and bytes outside ASCII percent-escaped, so that a page's text
// stays on its one log line.
std::string printable(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7F) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

WebViewController::ActionOutcome WebViewController::actionOutcome(const WebNavigationAction& navigationAction) const {
    // An inner frame may show any host: only what the main frame shows is the application.
    if (navigationAction.targetFrame && !navigationAction.targetFrame->isMainFrame) return ActionOutcome::allow;
    if (!navigationAction.request) {
        // A URL the application cannot read cannot be checked against its hosts: it stays out
        // of the window, and it is not handed to the desktop either.
        return navigationAction.unparsedURL ? ActionOutcome::refuseUnreadable : ActionOutcome::allow;
    }
    return AppEnvironment::isInWindow(navigationAction.request->url, environment_.environmentHost())
               ? ActionOutcome::allow
               : ActionOutcome::openOutside;
}

void WebViewController::decidePolicyForNavigationAction(WebView&, const WebNavigationAction& navigationAction,
                                                         ActionDecisionHandler decisionHandler) {
    switch (actionOutcome(navigationAction)) {
    case ActionOutcome::allow: decisionHandler(NavigationActionPolicy::allow); return;
    case ActionOutcome::refuseUnreadable:
        decisionHandler(NavigationActionPolicy::cancel);
        ports_.log->line("[shell] not opening outside the app: " + printable(*navigationAction.unparsedURL));
        return;
    case ActionOutcome::openOutside:
        decisionHandler(NavigationActionPolicy::cancel);
        openOutside(navigationAction.request->url);
        return;
    }
}

NavigationActionPolicy WebViewController::mainFramePolicy(const WebNavigationAction& navigationAction) {
    WebNavigationAction inMainFrame = navigationAction;
    inMainFrame.targetFrame = WebViewFrameInfo{true, {}};
    return actionOutcome(inMainFrame) == ActionOutcome::allow ? NavigationActionPolicy::allow
                                                              : NavigationActionPolicy::cancel;
}

void WebViewController::openOutside(const Url& url) {
    // The page chooses the URL. Only web and mail links go to their default application: handing
    // a file, a custom scheme or a local program's URL to the desktop would let a page open or
    // run things on the user's machine.
    const std::string scheme = url.scheme() ? Text::lowercased(*url.scheme()) : std::string();
    if (scheme != "http" && scheme != "https" && scheme != "mailto") {
        ports_.log->line("[shell] not opening outside the app: " + url.absoluteString());
        return;
    }
    ports_.log->line("[shell] opening outside the app: " + url.absoluteString());
    ports_.workspace->openURL(url);
}

void WebViewController::decidePolicyForNavigationResponse(WebView&, const WebNavigationResponse& navigationResponse,
                                                           ResponseDecisionHandler decisionHandler) {
    if (!navigationResponse.isForMainFrame || !navigationResponse.httpStatusCode ||
        *navigationResponse.httpStatusCode < 400) {
        decisionHandler(NavigationResponsePolicy::allow);
        return;
    }
    const int code = *navigationResponse.httpStatusCode;
    std::string address = "?";
    if (navigationResponse.url) {
        address = navigationResponse.url->absoluteString();
    } else if (auto url = environment_.url()) {
        address = url->absoluteString();
    }
    // The engine hears the answer before the overlay is filled.
    decisionHandler(NavigationResponsePolicy::cancel);
    showError("HTTP " + std::to_string(code) + " " + HttpStatusText::localizedString(code) + " from " + address);
}

void WebViewController::didStartProvisionalNavigation(WebView&) {
    // The new document has to say ready again before calls reach it.
    bridge_->setPageReady(false);
    bridge_->setPageDrawsUpdates(false);
    bridge_->setDocumentGeneration(bridge_->documentGeneration() + 1);
}

void WebViewController::didFail(WebView&, const PlatformError& error) { handle(error); }

void WebViewController::didFailProvisionalNavigation(WebView&, const PlatformError& error) { handle(error); }

void WebViewController::handle(const PlatformError& error) {
    if (error.domain == HttpError::domain && error.code == HttpError::cancelled) return;
    // A load cut short by a cancelled response: the overlay already names the reason.
    if (error.domain == WebKitError::domain && error.code == WebKitError::frameLoadInterruptedByPolicyChange &&
        !errorView_->isHidden()) {
        return;
    }
    showError(error.localizedDescription + " (" + error.domain + " " + std::to_string(error.code) + ")");
}

void WebViewController::webContentProcessDidTerminate(WebView&) {
    const bool active = ports_.application->isActive();
    ports_.log->line(std::string("[shell] web content process terminated; active=") + (active ? "true" : "false"));
    if (active) {
        reload();
    } else {
        needsReloadOnActive_ = true;
    }
}

std::shared_ptr<WebView> WebViewController::createWebView(WebView& webView, const WebNavigationAction& navigationAction) {
    // A new window's request goes through the action policy again in this view, so an outside
    // page still ends in the browser and no second window is ever made.
    if (!navigationAction.targetFrame && navigationAction.request) webView.load(*navigationAction.request);
    return nullptr;
}

}  // namespace norv
