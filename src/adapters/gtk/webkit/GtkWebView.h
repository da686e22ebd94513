// The `WebView` port over a WebKitGTK 4.1 web view.
//
// What WebKitGTK does not say, and what this adapter does instead:
// - Script messages name their frame through the web-process module (WebProcessMessages.h):
//   its main-frame flag and the URL of the document it shows, whose security origin gives the
//   host.
// - A navigation action does not say which frame it targets. The adapter knows the main frame
//   for the loads it starts itself (`load`, `reload`) and for URLs that no frame can show
//   (mailto:, a custom scheme); any other action is reported for a sub-frame, which the
//   navigation delegate allows. When the delegate's `mainFramePolicy` would refuse that action
//   in the main frame, the web-process module is told before the navigation goes on: it stops
//   the navigation's first request there if it is the main frame's, before it leaves, and the
//   action policy is then asked again for the main frame. Such a navigation ends without a
//   failure report and without a start report: the shown document stays as it was. So that
//   the module hears this before the navigation's request, a navigation stays in the web
//   process that asked for it (no process swap for another site). Links are not preconnected
//   to either: WebKit would connect to a clicked link's host while the policy is still asked
//   (the same switch turns off the pages' own preconnect hints).
// - As a backstop, the main frame's own answer carries the flag: before the delegate hears of a
//   main-frame response, the action policy is asked again for the response's URL as a
//   main-frame navigation, unless that URL already passed it as one; a navigation cancelled
//   there ends without a failure report too.
// - The start of a main-frame navigation is reported once its main resource answers, once it
//   commits, or just before its failure is reported, whichever comes first; a navigation that
//   never gets that far changed nothing the page's state depends on.
// - Load failures come as GErrors and are reported as NSURLErrorDomain and WebKitErrorDomain
//   errors (WebKitLoadError.h); WebKit's own error pages are never shown.
// - A request's time-out applies until its main resource answers; its cache policy becomes the
//   request's Cache-Control field.
// - The under-page colour is not drawn by WebKitGTK; the setting is kept and has no effect.
// - New windows are never made: the UI delegate is asked and the engine always told no.
//
// Threading: main thread only.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "adapters/gtk/toolkit/GtkWidgetView.h"
#include "platform/WebView.h"
#include "platform/WebViewConfiguration.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitPolicyDecision WebKitPolicyDecision;
typedef struct _WebKitNavigationAction WebKitNavigationAction;
typedef struct _WebKitUserMessage WebKitUserMessage;
typedef struct _GError GError;

namespace norv {

class WebKitContentController;
class WebKitEngine;
class WeakSignals;

class GtkWebView final : public GtkWidgetView<WebView>, public std::enable_shared_from_this<GtkWebView> {
public:
    static std::shared_ptr<GtkWebView> create(std::shared_ptr<WebKitEngine> engine,
                                              const WebViewConfiguration& configuration);
    ~GtkWebView() override;

    WebKitWebView* webKitWebView() const;

    std::optional<Url> url() const override;
    void evaluateJavaScript(const std::string& javaScriptString, EvaluationCompletion completionHandler) override;
    void load(const HttpRequest& request) override;
    void reload() override;
    void stopLoading() override;
    void setDrawsBackground(bool drawsBackground) override;
    void setUnderPageBackgroundColor(const Color& color) override;
    void setAllowsBackForwardNavigationGestures(bool allows) override;
    void setInspectable(bool inspectable) override;
    void setNavigationDelegate(std::weak_ptr<WebViewNavigationDelegate> delegate) override;
    void setUIDelegate(std::weak_ptr<WebViewUIDelegate> delegate) override;
    std::optional<Color> themeColor() const override;
    std::unique_ptr<KeyValueObservation> observeThemeColor(std::function<void()> onChange) override;

    // Handlers of the web view's signals; public for the signal trampolines only.
    bool decidePolicy(WebKitPolicyDecision* decision, int type);
    void loadChanged(int event);
    bool loadFailed(int event, const char* failingUri, const GError* error);
    bool loadFailedWithTlsErrors(unsigned errors);
    void webProcessTerminated();
    void themeColorChanged();
    void create(WebKitNavigationAction* action);
    bool userMessageReceived(WebKitUserMessage* message);
    void removeThemeColorObserver(int id);

private:
    GtkWebView(std::shared_ptr<WebKitEngine> engine, std::shared_ptr<WebKitContentController> controller,
               WebKitWebView* view);
    void connectSignals();
    void sendHandlerNames();
    bool decideAction(WebKitPolicyDecision* decision, bool newWindow);
    bool decideResponse(WebKitPolicyDecision* decision);
    void refuseInMainFrame(const std::string& uri);
    void mainFrameRequestStopped(const std::string& requestUri);
    void reportStart();
    std::optional<NavigationActionPolicy> askActionPolicy(const WebNavigationAction& action);
    void reportFailure(bool provisional, const PlatformError& error);
    void armTimeout(std::optional<Seconds> interval);
    void disarmTimeout();
    void timeoutFired();
    std::string currentHost() const;

    std::shared_ptr<WebKitEngine> engine_;
    std::shared_ptr<WebKitContentController> controller_;
    std::unique_ptr<WeakSignals> signals_;
    std::weak_ptr<WebViewNavigationDelegate> navigationDelegate_;
    std::weak_ptr<WebViewUIDelegate> uiDelegate_;
    // The URL of the load this adapter started, until its navigation action arrives.
    std::optional<std::string> ownLoadUrl_;
    // The URL that last passed the action policy as a main-frame navigation.
    std::optional<std::string> vettedMainFrameUrl_;
    // A main-frame answer this adapter cancelled: its "interrupted" failure is not reported.
    bool cancelledResponse_ = false;
    // The URIs named to the web process as ones the main frame must not load, oldest first.
    std::deque<std::string> refusedInMainFrame_;
    // A main-frame navigation started and is not yet reported to the delegate.
    bool startPending_ = false;
    unsigned timeoutSource_ = 0;
    bool timedOut_ = false;
    std::map<int, std::function<void()>> themeColorObservers_;
    int nextObserver_ = 0;
};

}  // namespace norv
