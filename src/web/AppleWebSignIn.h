// One Sign in with Apple attempt for the page, in a window of its own: ask the web application's
// server whether Apple sign-in is set up (GET "/api/auth/providers"), open Apple's authorization
// page in a web view, and catch the moment the server sends the window on to another path of its
// origin with the outcome in the URL fragment. Every outcome, failures included, is one result
// dictionary for the page, delivered once to `onDone`, after the window has gone.
//
// Everything the page and the network send here is untrusted: the fragment, the user record and
// the providers answer are read strictly, and every text goes out as a JSON string.
//
// Threading: main thread only, but for the providers request's completion, which only steps to
// the main queue. `done` is the single guard against late events.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "foundation/Bytes.h"
#include "foundation/DeploymentSettings.h"
#include "foundation/PlatformError.h"
#include "foundation/Url.h"
#include "platform/HttpSessionFactory.h"
#include "platform/MainQueue.h"
#include "platform/Geometry.h"
#include "platform/WebView.h"
#include "platform/WebViewFactory.h"
#include "platform/WebViewNavigationDelegate.h"
#include "platform/WebViewUIDelegate.h"
#include "platform/Windows.h"
#include "platform/Workspace.h"

namespace norv {

class AppleWebSignIn final : public WebViewNavigationDelegate,
                             public WebViewUIDelegate,
                             public WindowDelegate,
                             public std::enable_shared_from_this<AppleWebSignIn> {
public:
    using Result = nlohmann::json;

    struct Config {
        std::string servicesId;
        Url redirect;
        friend bool operator==(const Config&, const Config&) = default;
    };

    // Apple's addresses; the defaults are the deployment's.
    struct Settings {
        // Apple's authorization page on its account sign-in host, path "/auth/authorize".
        std::string authorizeEndpoint{DeploymentSettings::appleAuthorizationEndpoint};
        // Apple's identity-service sign-in host; with the endpoint's host, the hosts the window loads.
        std::string identityHost{DeploymentSettings::appleIdentityHost};
    };

    struct Ports {
        std::shared_ptr<MainQueue> mainQueue;
        std::shared_ptr<HttpSessionFactory> httpSessions;
        std::shared_ptr<Windows> windows;
        std::shared_ptr<WebViewFactory> webViews;
        std::shared_ptr<Workspace> workspace;
        Settings settings;
    };

    static constexpr std::string_view providersPath = "/api/auth/providers";
    static constexpr std::string_view windowTitle = "Sign in with Apple";
    static constexpr Size contentSize{520, 720};
    static constexpr Size minimumContentSize{380, 520};

    static std::shared_ptr<AppleWebSignIn> create(Ports ports, Url origin, std::string state, std::string hashedNonce);
    AppleWebSignIn(const AppleWebSignIn&) = delete;
    AppleWebSignIn& operator=(const AppleWebSignIn&) = delete;

    // Set by the owner before `start`; called at most once, then cleared.
    std::function<void(const Result& result)> onDone;

    const Url& origin() const { return origin_; }
    const std::string& state() const { return state_; }
    const std::string& hashedNonce() const { return hashedNonce_; }
    const std::optional<Config>& config() const { return config_; }
    const std::shared_ptr<Window>& window() const { return window_; }
    const std::shared_ptr<WebView>& webView() const { return webView_; }
    bool done() const { return done_; }

    // Starts the attempt over the parent window (may be none); returns at once.
    void start(std::shared_ptr<Window> over);
    // Ends the attempt without a result. Safe more than once and before the window exists.
    void close();

    // The web view's and the window's events.
    void decidePolicyForNavigationAction(WebView& webView, const WebNavigationAction& navigationAction,
                                         ActionDecisionHandler decisionHandler) override;
    NavigationActionPolicy mainFramePolicy(const WebNavigationAction& navigationAction) override;
    void decidePolicyForNavigationResponse(WebView& webView, const WebNavigationResponse& navigationResponse,
                                           ResponseDecisionHandler decisionHandler) override;
    void didStartProvisionalNavigation(WebView& webView) override;
    void didFail(WebView& webView, const PlatformError& error) override;
    void didFailProvisionalNavigation(WebView& webView, const PlatformError& error) override;
    void webContentProcessDidTerminate(WebView& webView) override;
    // Opens an https target in the user's browser; never makes a web view.
    std::shared_ptr<WebView> createWebView(WebView& webView, const WebNavigationAction& navigationAction) override;
    void windowWillClose(Window& window) override;

    // Pure steps of the flow.
    static std::optional<Config> config(ByteView providers, const Url& origin);
    static Result interpret(const std::optional<Url>& url, std::string_view state);
    static std::map<std::string, std::string> form(std::string_view text);
    static bool sameOrigin(const Url& a, const Url& b);
    bool mayLoad(const Url& url, const Config& config) const;
    static Result error(std::string_view code, std::string_view message);
    // The authorization page's address for a configuration.
    std::optional<Url> authorizationURL(const Config& config) const;

private:
    AppleWebSignIn(Ports ports, Url origin, std::string state, std::string hashedNonce);

    // What the navigation policy does besides its answer.
    enum class ActionOutcome { allow, refuse, handBack, openInBrowser };
    ActionOutcome actionOutcome(const WebNavigationAction& action) const;
    void finish(Result result);
    void open(const Config& config, const std::shared_ptr<Window>& over);
    void failed(const PlatformError& error);

    Ports ports_;
    const Url origin_;
    const std::string state_;
    const std::string hashedNonce_;
    std::optional<Config> config_;
    std::shared_ptr<Window> window_;
    std::shared_ptr<WebView> webView_;
    bool done_ = false;
};

}  // namespace norv
