/*
 * Runs one sign-in attempt as a chain of main-queue steps: `start` fetches the providers answer,
 * `open` builds the window and loads Apple's page, and the navigation policy watches each address
 * until one belongs to the application again. Endings that carry a result meet in `finish`, which
 * tears down through `close` and queues the callback; calling `close` directly ends the attempt
 * silently. `done_` and `config_` tie the steps together: late events check the first, and no
 * navigation is allowed before the second is set.
 */
#include "web/AppleWebSignIn.h"

#include <utility>

#include "foundation/Text.h"
#include "platform/HttpError.h"
#include "platform/HttpRequest.h"

namespace norv {

AppleWebSignIn::AppleWebSignIn(Ports ports, Url origin, std::string state, std::string hashedNonce)
    : ports_(std::move(ports)), origin_(std::move(origin)), state_(std::move(state)), hashedNonce_(std::move(hashedNonce)) {}

// Shared ownership is a precondition for the rest: the request's completion and all three delegate
// registrations use `weak_from_this()`, which is empty for an object no shared pointer owns.
std::shared_ptr<AppleWebSignIn> AppleWebSignIn::create(Ports ports, Url origin, std::string state,
                                                       std::string hashedNonce) {
    // The constructor is private, so `std::make_shared` could not call it.
    return std::shared_ptr<AppleWebSignIn>(
        new AppleWebSignIn(std::move(ports), std::move(origin), std::move(state), std::move(hashedNonce)));
}

// Each inner pair starts with a string, so the JSON library builds an object here rather than an
// array of arrays.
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
    // The completion holds the session strongly, keeping it alive during the request, but this
    // object only weakly, so an attempt its owner drops is not prolonged by a slow server.
    std::shared_ptr<HttpTask> task = session->dataTask(
        request, [weak = weak_from_this(), queue = ports_.mainQueue, session, over = std::move(over)](
                     Expected<HttpDataResponse, PlatformError> result) mutable {
            // The session's thread: touch nothing but the captured values.
            queue->async([weak, over, result = std::move(result)] {
                auto self = weak.lock();
                // The attempt may have been closed while the request ran; without this test a
                // window would still open for it.
                if (!self || self->done_) return;
                if (!result) {
                    return self->finish(
                        error("failed", "no network (" + std::to_string(result.error().code) + ")"));
                }
                // Only a transport error counts as "failed". A 404, an empty 200 or a body that
                // `config` rejects all fall through to "unavailable" below.
                if (result->response.statusCode == 200 && !result->data.empty()) {
                    if (std::optional<Config> config = AppleWebSignIn::config(result->data, self->origin_)) {
                        return self->open(*config, over);
                    }
                }
                self->finish(error("unavailable", "Apple sign-in is not set up on this server"));
            });
            // The handler owns the session that runs it, so the session is told to wind down and
            // the captured pointer is dropped, breaking any ownership cycle between them.
            session->finishTasksAndInvalidate();
            session.reset();
        });
    task->resume();
}

void AppleWebSignIn::open(const Config& config, const std::shared_ptr<Window>& over) {
    // Stored before anything loads, because `actionOutcome` refuses every navigation while
    // `config_` is empty.
    config_ = config;
    std::optional<Url> authorization = authorizationURL(config);
    // Only a malformed endpoint setting of the build gives none.
    if (!authorization) return finish(error("unavailable", "Apple sign-in is not set up on this server"));

    WebViewConfiguration configuration;
    configuration.websiteDataStore = WebsiteDataStore::defaultPersistent;
    std::shared_ptr<WebView> webView = ports_.webViews->makeWebView(configuration);
    webView->setNavigationDelegate(weak_from_this());
    webView->setUIDelegate(weak_from_this());

    std::shared_ptr<Window> window = ports_.windows->makeWindow(
        Rect{{0, 0}, contentSize}, WindowStyleMask{.titled = true, .closable = true, .miniaturizable = false, .resizable = true},
        WindowBacking::buffered, /*defer=*/false);
    window->setTitle(windowTitle);
    // The shared pointers own the window, so closing it must not release it as well.
    window->setReleasedWhenClosed(false);
    window->setTabbingMode(WindowTabbingMode::disallowed);
    window->setContentMinSize(minimumContentSize);
    window->setContentView(webView);
    window->setDelegate(weak_from_this());

    if (over) {
        const Rect parent = over->frame();
        const Rect frame = window->frame();
        // Centres the window on its parent: with a parent at x = 100, 1200 wide, and a frame 520
        // wide, x becomes 100 + 600 - 260 = 440.
        window->setFrameOrigin(Point{parent.origin.x + parent.size.width / 2 - frame.size.width / 2,
                                     parent.origin.y + parent.size.height / 2 - frame.size.height / 2});
    } else {
        window->center();
    }
    webView_ = webView;
    window_ = window;
    window->makeKeyAndOrderFront();

    HttpRequest request(*authorization);
    request.cachePolicy = HttpCachePolicy::useProtocolCachePolicy;
    request.timeoutInterval = Seconds(60);
    webView->load(request);
}

std::optional<Url> AppleWebSignIn::authorizationURL(const Config& config) const {
    std::optional<UrlComponents> components = UrlComponents::endpoint(ports_.settings.authorizeEndpoint);
    if (!components) return std::nullopt;
    // Apple requires `form_post` once a scope is requested, so its answer is posted to the
    // redirect address instead of appearing in a URL. `state_` is sent here and given again to
    // `interpret` at the hand-back.
    components->queryItems = {
        {"client_id", config.servicesId},
        {"redirect_uri", config.redirect.absoluteString()},
        {"response_type", "code id_token"},
        {"response_mode", "form_post"},
        {"scope", "name email"},
        {"state", state_},
        {"nonce", hashedNonce_},
    };
    return components->url();
}

// Decides without side effects, so both policy methods can share it. The order matters: leaving
// the redirect path within its origin is the hand-back and must be recognised before `mayLoad` is
// asked. With a redirect of `/auth/apple`, a move to `/home` on that origin hands back, while
// `/auth/apple` itself goes on to the later tests.
AppleWebSignIn::ActionOutcome AppleWebSignIn::actionOutcome(const WebNavigationAction& action) const {
    if (done_ || !config_ || !action.request) return ActionOutcome::refuse;
    const Url& url = action.request->url;
    if (sameOrigin(url, config_->redirect) && url.path() != config_->redirect.path()) return ActionOutcome::handBack;
    if (action.targetFrame && !action.targetFrame->isMainFrame) return ActionOutcome::allow;
    if (mayLoad(url, *config_)) return ActionOutcome::allow;
    // Other https addresses go to the browser, whatever the case of the scheme; a `mailto:` link
    // is refused.
    return url.scheme() && Text::lowercased(*url.scheme()) == "https" ? ActionOutcome::openInBrowser
                                                                        : ActionOutcome::refuse;
}

void AppleWebSignIn::decidePolicyForNavigationAction(WebView&, const WebNavigationAction& action,
                                                     ActionDecisionHandler decisionHandler) {
    const ActionOutcome outcome = actionOutcome(action);
    // Answered before `finish`, which stops the web view and detaches its delegates.
    decisionHandler(outcome == ActionOutcome::allow ? NavigationActionPolicy::allow : NavigationActionPolicy::cancel);
    if (outcome == ActionOutcome::handBack) return finish(interpret(action.request->url, state_));
    if (outcome == ActionOutcome::openInBrowser) ports_.workspace->openURL(action.request->url);
}

// Judges the action as if it targeted the main frame, so the subframe exemption cannot apply.
// Hand-back and browser outcomes merely become cancel here; nothing is finished or opened.
NavigationActionPolicy AppleWebSignIn::mainFramePolicy(const WebNavigationAction& action) {
    WebNavigationAction inMainFrame = action;
    inMainFrame.targetFrame = WebViewFrameInfo{true, {}};
    return actionOutcome(inMainFrame) == ActionOutcome::allow ? NavigationActionPolicy::allow
                                                              : NavigationActionPolicy::cancel;
}

void AppleWebSignIn::decidePolicyForNavigationResponse(WebView&, const WebNavigationResponse&,
                                                       ResponseDecisionHandler decisionHandler) {
    decisionHandler(NavigationResponsePolicy::allow);
}

void AppleWebSignIn::didStartProvisionalNavigation(WebView&) {}

std::shared_ptr<WebView> AppleWebSignIn::createWebView(WebView&, const WebNavigationAction& action) {
    if (!done_ && action.request) {
        const Url& url = action.request->url;
        if (url.scheme() && Text::lowercased(*url.scheme()) == "https") ports_.workspace->openURL(url);
    }
    return nullptr;
}

void AppleWebSignIn::didFail(WebView&, const PlatformError& error) { failed(error); }
void AppleWebSignIn::didFailProvisionalNavigation(WebView&, const PlatformError& error) { failed(error); }

void AppleWebSignIn::webContentProcessDidTerminate(WebView&) { finish(error("failed", "the sign-in page stopped")); }

void AppleWebSignIn::windowWillClose(Window&) {
    // The user closed it; it is closing already.
    window_.reset();
    finish(error("cancelled", "the window was closed"));
}

void AppleWebSignIn::failed(const PlatformError& failure) {
    // Cancelled loads and those stopped by our own policy answer are reported as errors too.
    // Treating them as failures would end the attempt whenever a link was sent to the browser.
    if (failure.domain == HttpError::domain && failure.code == HttpError::cancelled) return;
    if (failure.domain == WebKitError::domain && failure.code == WebKitError::frameLoadInterruptedByPolicyChange) return;
    finish(error("failed", "Apple's page did not load (" + failure.domain + " " + std::to_string(failure.code) + ")"));
}

void AppleWebSignIn::finish(Result result) {
    if (done_) return;
    // Taken out first, since `close` clears `onDone`.
    auto callback = std::exchange(onDone, nullptr);
    close();
    if (!callback) return;
    // Captures the callback and result but not this object, so delivery does not depend on the
    // attempt still existing. It is queued behind the release that `close` queues.
    ports_.mainQueue->async([callback = std::move(callback), result = std::move(result)] { callback(result); });
}

void AppleWebSignIn::close() {
    // Set before the teardown, so an event raised by stopping the view or closing the window finds
    // the attempt over.
    done_ = true;
    onDone = nullptr;
    std::shared_ptr<WebView> webView = std::exchange(webView_, nullptr);
    std::shared_ptr<Window> window = std::exchange(window_, nullptr);
    if (webView) {
        webView->stopLoading();
        webView->setNavigationDelegate({});
        webView->setUIDelegate({});
    }
    if (window) {
        // Detached before closing, so our own close is not reported back as the user's
        // cancellation.
        window->setDelegate({});
        window->close();
    }
    // A close often comes from inside one of the web view's own calls; let the view and its
    // window go only once that call has returned.
    if (webView || window) ports_.mainQueue->async([webView = std::move(webView), window = std::move(window)] {});
}

}  // namespace norv
