#include "support/FakeWebView.h"

#include <stdexcept>
#include <utility>

namespace norv {

FakeWebView::FakeWebView(std::shared_ptr<FakeWebViewUserContentController> contentController)
    : contentController_(contentController ? std::move(contentController)
                                           : std::make_shared<FakeWebViewUserContentController>()) {}

void FakeWebView::evaluateJavaScript(const std::string& javaScriptString, EvaluationCompletion completionHandler) {
    evaluatedScripts_.push_back(javaScriptString);
    if (!completionHandler) return;
    unfinished_.push_back([completion = std::move(completionHandler), error = evaluationError_] { completion(error); });
}

void FakeWebView::setUrl(std::optional<std::string> url) {
    if (!url) {
        url_.reset();
        return;
    }
    url_ = Url::parse(*url);
    if (!url_) throw std::invalid_argument("not a URL: " + *url);
}

void FakeWebView::finishEvaluations() {
    // A completion may evaluate again; those wait for the next call.
    std::vector<std::function<void()>> due = std::exchange(unfinished_, {});
    for (auto& completion : due) completion();
}

bool FakeWebView::post(std::string_view handlerName, nlohmann::json body, bool isMainFrame,
                       std::string securityOriginHost) {
    return contentController_->post(handlerName, std::move(body), isMainFrame, std::move(securityOriginHost));
}

}  // namespace norv
