// A web view that records every script it is asked to evaluate, in order, and answers each
// evaluation later, when the test calls `finishEvaluations`, as the real one answers on a later
// turn of the main loop. The test sets the current URL and whether evaluations fail, and posts
// page messages through the content controller of the view's configuration.
//
// Loads and reloads are only recorded: the test plays what the engine would answer through the
// delegates (`decideAction`, `decideResponse`, `startNavigation`, `fail`, `terminate`,
// `requestNewWindow`) and changes the theme colour with `setThemeColor`.
//
// Threading: the test thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/WebView.h"
#include "platform/WebViewConfiguration.h"
#include "support/FakeView.h"
#include "support/FakeWebViewUserContentController.h"

namespace norv {

class FakeWebView final : public FakeViewOf<WebView> {
public:
    explicit FakeWebView(std::shared_ptr<FakeWebViewUserContentController> contentController = nullptr);

    std::optional<Url> url() const override { return url_; }
    void evaluateJavaScript(const std::string& javaScriptString, EvaluationCompletion completionHandler) override;
    void load(const HttpRequest& request) override { loads_.push_back(request); }
    void reload() override { ++reloadCount_; }
    void stopLoading() override { ++stopLoadingCount_; }
    void setDrawsBackground(bool drawsBackground) override { drawsBackground_ = drawsBackground; }
    void setUnderPageBackgroundColor(const Color& color) override { underPageBackgroundColor_ = color; }
    void setAllowsBackForwardNavigationGestures(bool allows) override { backForwardGestures_ = allows; }
    void setInspectable(bool inspectable) override { inspectable_ = inspectable; }
    void setNavigationDelegate(std::weak_ptr<WebViewNavigationDelegate> delegate) override {
        navigationDelegate_ = std::move(delegate);
    }
    void setUIDelegate(std::weak_ptr<WebViewUIDelegate> delegate) override { uiDelegate_ = std::move(delegate); }
    std::optional<Color> themeColor() const override { return themeColor_; }
    std::unique_ptr<KeyValueObservation> observeThemeColor(std::function<void()> onChange) override;

    // The URL from text that must parse; none clears it.
    void setUrl(std::optional<std::string> url);
    // Evaluations asked for from now on fail with `error`; none makes them succeed.
    void setEvaluationError(std::optional<PlatformError> error) { evaluationError_ = std::move(error); }
    // Runs the completions not yet run, oldest first, with the outcome chosen when each script
    // was evaluated.
    void finishEvaluations();

    const std::vector<std::string>& evaluatedScripts() const { return evaluatedScripts_; }
    void clearEvaluatedScripts() { evaluatedScripts_.clear(); }

    // A message from the page to the named handler of the configuration's content controller.
    bool post(std::string_view handlerName, nlohmann::json body, bool isMainFrame, std::string securityOriginHost);
    const std::shared_ptr<FakeWebViewUserContentController>& contentController() const { return contentController_; }

    // What the code asked of the view.
    const std::vector<HttpRequest>& loads() const { return loads_; }
    int reloadCount() const { return reloadCount_; }
    int stopLoadingCount() const { return stopLoadingCount_; }
    std::optional<bool> drawsBackground() const { return drawsBackground_; }
    std::optional<Color> underPageBackgroundColor() const { return underPageBackgroundColor_; }
    std::optional<bool> allowsBackForwardNavigationGestures() const { return backForwardGestures_; }
    std::optional<bool> inspectable() const { return inspectable_; }
    std::shared_ptr<WebViewNavigationDelegate> navigationDelegate() const { return navigationDelegate_.lock(); }
    std::shared_ptr<WebViewUIDelegate> uiDelegate() const { return uiDelegate_.lock(); }
    // The configuration it was made with, when a FakeWebViewFactory made it.
    const std::optional<WebViewConfiguration>& configuration() const { return configuration_; }
    void setConfigurationForTesting(WebViewConfiguration configuration) { configuration_ = std::move(configuration); }
    std::size_t themeColorObserverCount() const;

    // The engine's questions and events, played to the navigation and UI delegates. A decision
    // fails the test unless the handler was called exactly once before the call returned; none
    // when there is no delegate.
    std::optional<NavigationActionPolicy> decideAction(const WebNavigationAction& action);
    std::optional<NavigationResponsePolicy> decideResponse(const WebNavigationResponse& response);
    void startNavigation();
    void fail(const PlatformError& error, bool provisional = true);
    void terminate();
    // The answer of the UI delegate; none also when there is no delegate.
    std::shared_ptr<WebView> requestNewWindow(const WebNavigationAction& action);
    // Changes the page's theme colour and tells the observers.
    void setThemeColor(std::optional<Color> color);

private:
    struct ThemeObservers;

    std::shared_ptr<FakeWebViewUserContentController> contentController_;
    std::optional<Url> url_;
    std::optional<PlatformError> evaluationError_;
    std::vector<std::string> evaluatedScripts_;
    std::vector<std::function<void()>> unfinished_;
    std::vector<HttpRequest> loads_;
    int reloadCount_ = 0;
    int stopLoadingCount_ = 0;
    std::optional<bool> drawsBackground_;
    std::optional<Color> underPageBackgroundColor_;
    std::optional<bool> backForwardGestures_;
    std::optional<bool> inspectable_;
    std::weak_ptr<WebViewNavigationDelegate> navigationDelegate_;
    std::weak_ptr<WebViewUIDelegate> uiDelegate_;
    std::optional<WebViewConfiguration> configuration_;
    std::optional<Color> themeColor_;
    std::shared_ptr<ThemeObservers> themeObservers_;
};

}  // namespace norv
