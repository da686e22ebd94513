#include "web/AppleWebSignIn.h"

#include <utility>

#include "foundation/Text.h"
#include "platform/HttpError.h"
#include "platform/HttpRequest.h"

namespace norv {
namespace {

constexpr std::string_view webKitErrorDomain = "WebKitErrorDomain";
constexpr std::int64_t frameLoadInterruptedByPolicyChange = 102;

}  // namespace

AppleWebSignIn::AppleWebSignIn(Ports ports, Url origin, std::string state, std::string hashedNonce)
    : ports_(std::move(ports)), origin_(std::move(origin)), state_(std::move(state)), hashedNonce_(std::move(hashedNonce)) {}

std::shared_ptr<AppleWebSignIn> AppleWebSignIn::create(Ports ports, Url origin, std::string state,
                                                       std::string hashedNonce) {
    return std::shared_ptr<AppleWebSignIn>(
        new AppleWebSignIn(std::move(ports), std::move(origin), std::move(state), std::move(hashedNonce)));
}

AppleWebSignIn::Result AppleWebSignIn::error(std::string_view code, std::string_view message) {
    return Result{{"provider", "apple"}, {"error", std::string(code)}, {"message", std::string(message)}};
}

void AppleWebSignIn::start(std::shared_ptr<Window> over) {
    std::optional<Url> providers = origin_.resolving(providersPath);
    if (!providers) return finish(error("unavailable", "no environment"));

    std::shared_ptr<HttpSession> session = ports_.httpSessions->makeSession(HttpSessionConfiguration::ephemeral());
    HttpRequest request(*providers);
    request.timeoutInterval = Seconds(15);
    request.cachePolicy = HttpCachePolicy::useProtocolCachePolicy;
    std::shared_ptr<HttpTask> task = session->dataTask(
        request, [weak = weak_from_this(), queue = ports_.mainQueue, session, over = std::move(over)](
                     Expected<HttpDataResponse, PlatformError> result) mutable {
            // The session's thread: touch nothing but the captured values.
            queue->async([weak, over, result = std::move(result)] {
                auto self = weak.lock();
                if (!self || self->done_) return;
                if (!result) {
                    return self->finish(
                        error("failed", "no network (" + std::to_string(result.error().code) + ")"));
                }
                if (result->response.statusCode == 200 && !result->data.empty()) {
                    if (std::optional<Config> config = AppleWebSignIn::config(result->data, self->origin_)) {
                        return self->open(*config, over);
                    }
                }
                self->finish(error("unavailable", "Apple sign-in is not set up on this server"));
            });
            session->finishTasksAndInvalidate();
            session.reset();
        });
    task->resume();
}

void AppleWebSignIn::open(const Config& config, const std::shared_ptr<Window>& over) {
    config_ = config;
    std::optional<Url> authorization = authorizationURL(config);
    // Only a malformed endpoint setting of the build gives none.
    if (!authorization) return finish(error("unavailable", "Apple sign-in is not set up on this server"));

    window_ = ports_.windows->makeWindow(SignInWebWindowStyle{std::string(windowTitle), contentSize, minimumContentSize});
    window_->setDelegate(weak_from_this());
    std::optional<Rect> parent = over ? ports_.windows->frameOf(*over) : std::nullopt;
    if (parent) {
        const Rect frame = window_->frame();
        window_->setFrameOrigin(
            Point{parent->midX() - frame.size.width / 2, parent->midY() - frame.size.height / 2});
    } else {
        window_->center();
    }
    window_->makeKeyAndOrderFront();

    HttpRequest request(*authorization);
    request.cachePolicy = HttpCachePolicy::useProtocolCachePolicy;
    request.timeoutInterval = Seconds(60);
    window_->load(request);
}

std::optional<Url> AppleWebSignIn::authorizationURL(const Config& config) const {
    std::optional<Url> endpoint = Url::parse(ports_.settings.authorizeEndpoint);
    if (!endpoint || !endpoint->scheme() || !endpoint->host()) return std::nullopt;
    UrlComponents components;
    components.scheme = *endpoint->scheme();
    components.host = *endpoint->host();
    components.port = endpoint->port();
    components.path = Url::removingPercentEncoding(endpoint->path()).value_or(endpoint->path());
    components.queryItems = {
        {"client_id", config.servicesId},
        {"redirect_uri", config.redirect.absoluteString()},
        {"response_type", "code id_token"},
        {"response_mode", "form_post"},
        {"scope", "name email"},
        {"state", state_},
        {"nonce", hashedNonce_},
    };
    return components.url();
}

void AppleWebSignIn::decidePolicyFor(const WebViewNavigationAction& action, DecisionHandler decisionHandler) {
    if (done_ || !config_ || !action.requestURL) return decisionHandler(WebViewNavigationActionPolicy::cancel);
    const Url& url = *action.requestURL;
    if (sameOrigin(url, config_->redirect) && url.path() != config_->redirect.path()) {
        decisionHandler(WebViewNavigationActionPolicy::cancel);
        return finish(interpret(url, state_));
    }
    if (action.targetFrame && !action.targetFrame->isMainFrame) {
        return decisionHandler(WebViewNavigationActionPolicy::allow);
    }
    if (mayLoad(url, *config_)) return decisionHandler(WebViewNavigationActionPolicy::allow);
    decisionHandler(WebViewNavigationActionPolicy::cancel);
    if (url.scheme() && Text::lowercased(*url.scheme()) == "https") ports_.workspace->openURL(url);
}

void AppleWebSignIn::createWebViewWith(const WebViewNavigationAction& action) {
    if (done_ || !action.requestURL) return;
    const Url& url = *action.requestURL;
    if (url.scheme() && Text::lowercased(*url.scheme()) == "https") ports_.workspace->openURL(url);
}

void AppleWebSignIn::didFail(const PlatformError& error) { failed(error); }
void AppleWebSignIn::didFailProvisionalNavigation(const PlatformError& error) { failed(error); }

void AppleWebSignIn::webContentProcessDidTerminate() { finish(error("failed", "the sign-in page stopped")); }

void AppleWebSignIn::windowWillClose() {
    // The user closed it; it is closed already.
    window_.reset();
    finish(error("cancelled", "the window was closed"));
}

void AppleWebSignIn::failed(const PlatformError& failure) {
    if (failure.domain == HttpError::domain && failure.code == HttpError::cancelled) return;
    if (failure.domain == webKitErrorDomain && failure.code == frameLoadInterruptedByPolicyChange) return;
    finish(error("failed", "Apple's page did not load (" + failure.domain + " " + std::to_string(failure.code) + ")"));
}

void AppleWebSignIn::finish(Result result) {
    if (done_) return;
    auto callback = std::exchange(onDone, nullptr);
    close();
    if (!callback) return;
    ports_.mainQueue->async([callback = std::move(callback), result = std::move(result)] { callback(result); });
}

void AppleWebSignIn::close() {
    done_ = true;
    onDone = nullptr;
    if (std::shared_ptr<SignInWebWindow> window = std::exchange(window_, nullptr)) {
        window->stopLoading();
        window->setDelegate({});
        window->close();
    }
}

}  // namespace norv
