// A web view that records every script it is asked to evaluate, in order, and answers each
// evaluation later, when the test calls `finishEvaluations`, as the real one answers on a later
// turn of the main loop. The test sets the current URL and whether evaluations fail, and posts
// page messages through the content controller of the view's configuration.
//
// Threading: the test thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/WebView.h"
#include "support/FakeWebViewUserContentController.h"

namespace norv {

class FakeWebView final : public WebView {
public:
    explicit FakeWebView(std::shared_ptr<FakeWebViewUserContentController> contentController = nullptr);

    std::optional<Url> url() const override { return url_; }
    void evaluateJavaScript(const std::string& javaScriptString, EvaluationCompletion completionHandler) override;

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

private:
    std::shared_ptr<FakeWebViewUserContentController> contentController_;
    std::optional<Url> url_;
    std::optional<PlatformError> evaluationError_;
    std::vector<std::string> evaluatedScripts_;
    std::vector<std::function<void()>> unfinished_;
};

}  // namespace norv
