/*
 * Plays the browser engine for a web view under test. Script completions wait in a queue until the
 * test flushes it, while navigation and window questions go to the delegates at once. Delegates
 * are held weakly and locked for each call, so one that is gone gives an empty answer or no call.
 * Theme colour observers sit in a shared table that the observation handles reach through weak
 * pointers, so the view and its handles may be destroyed in either order.
 */
#include "support/FakeWebView.h"

#include <map>
#include <stdexcept>
#include <utility>

#include <gtest/gtest.h>

namespace norv {

// Ids only rise and are not reused, so an old handle cannot remove a newer observer. The map is
// ordered by id, which makes handlers run in the order they were registered.
struct FakeWebView::ThemeObservers {
    int nextId = 0;
    std::map<int, std::function<void()>> handlers;
};

namespace {

// The handle for one theme colour observer; destroying it ends the observation. It sees the table
// only as a `weak_ptr<void>` and a removal function, since ThemeObservers is private to
// FakeWebView and cannot be named here.
class FakeThemeObservation final : public KeyValueObservation {
public:
    FakeThemeObservation(std::weak_ptr<void> observers, std::function<void(int)> remove, int id)
        : observers_(std::move(observers)), remove_(std::move(remove)), id_(id) {}
    ~FakeThemeObservation() override { invalidate(); }
    void invalidate() override {
        if (remove_ && !observers_.expired()) remove_(id_);
        // Makes a second call do nothing, including the destructor's call after an explicit
        // `invalidate`.
        remove_ = nullptr;
    }

private:
    std::weak_ptr<void> observers_;
    std::function<void(int)> remove_;
    int id_;
};

}  // namespace

// A null controller, the default, is replaced by a new one, so `post` can use the pointer
// unchecked.
FakeWebView::FakeWebView(std::shared_ptr<FakeWebViewUserContentController> contentController)
    : contentController_(contentController ? std::move(contentController)
                                           : std::make_shared<FakeWebViewUserContentController>()),
      themeObservers_(std::make_shared<ThemeObservers>()) {}

void FakeWebView::evaluateJavaScript(const std::string& javaScriptString, EvaluationCompletion completionHandler) {
    evaluatedScripts_.push_back(javaScriptString);
    if (!completionHandler) return;
    // The error is copied now, not read at finish time. If script A is evaluated with an error set
    // and script B after it is cleared, one `finishEvaluations` gives A the error and B none.
    unfinished_.push_back([completion = std::move(completionHandler), error = evaluationError_] { completion(error); });
}

void FakeWebView::setUrl(std::optional<std::string> url) {
    if (!url) {
        url_.reset();
        return;
    }
    // Text that does not parse leaves the URL empty, not at its former value, before the exception
    // is thrown.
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

std::unique_ptr<KeyValueObservation> FakeWebView::observeThemeColor(std::function<void()> onChange) {
    const int id = themeObservers_->nextId++;
    themeObservers_->handlers[id] = std::move(onChange);
    std::weak_ptr<ThemeObservers> observers = themeObservers_;
    return std::make_unique<FakeThemeObservation>(
        themeObservers_,
        [observers](int removed) {
            if (auto held = observers.lock()) held->handlers.erase(removed);
        },
        id);
}

std::size_t FakeWebView::themeColorObserverCount() const { return themeObservers_->handlers.size(); }

void FakeWebView::setThemeColor(std::optional<Color> color) {
    // Stored before the observers run, so a handler that reads `themeColor` sees the new value.
    // Setting an equal colour notifies them too.
    themeColor_ = color;
    // Iterates over a copy, because a handler may add an observer or drop its own handle, which
    // would erase the entry the loop stands on. An observer removed during the round is still
    // called in it; one added waits for the next change.
    auto handlers = themeObservers_->handlers;
    for (auto& [id, handler] : handlers) {
        if (handler) handler();
    }
}

std::optional<NavigationActionPolicy> FakeWebView::decideAction(const WebNavigationAction& action) {
    auto delegate = navigationDelegate_.lock();
    if (!delegate) return std::nullopt;
    std::optional<NavigationActionPolicy> decision;
    int calls = 0;
    // The handler refers to local variables, so the delegate must answer before it returns and
    // must not keep the handler.
    delegate->decidePolicyForNavigationAction(*this, action, [&decision, &calls](NavigationActionPolicy policy) {
        ++calls;
        decision = policy;
    });
    // The expectation marks the test as failed but does not stop it: with no call the result is
    // none, with two the later policy wins.
    EXPECT_EQ(calls, 1) << "the action decision handler must be called once, before the answer returns";
    return decision;
}

std::optional<NavigationResponsePolicy> FakeWebView::decideResponse(const WebNavigationResponse& response) {
    auto delegate = navigationDelegate_.lock();
    if (!delegate) return std::nullopt;
    std::optional<NavigationResponsePolicy> decision;
    int calls = 0;
    delegate->decidePolicyForNavigationResponse(*this, response,
                                                [&decision, &calls](NavigationResponsePolicy policy) {
                                                    ++calls;
                                                    decision = policy;
                                                });
    EXPECT_EQ(calls, 1) << "the response decision handler must be called once, before the answer returns";
    return decision;
}

void FakeWebView::startNavigation() {
    if (auto delegate = navigationDelegate_.lock()) delegate->didStartProvisionalNavigation(*this);
}

void FakeWebView::fail(const PlatformError& error, bool provisional) {
    auto delegate = navigationDelegate_.lock();
    if (!delegate) return;
    if (provisional) {
        delegate->didFailProvisionalNavigation(*this, error);
    } else {
        delegate->didFail(*this, error);
    }
}

void FakeWebView::terminate() {
    if (auto delegate = navigationDelegate_.lock()) delegate->webContentProcessDidTerminate(*this);
}

std::shared_ptr<WebView> FakeWebView::requestNewWindow(const WebNavigationAction& action) {
    auto delegate = uiDelegate_.lock();
    if (!delegate) return nullptr;
    return delegate->createWebView(*this, action);
}

}  // namespace norv
