// The native sign-in broker: the page asks for a sign-in through the bridge's "auth" message, and
// the broker runs the provider's flow outside the page, answering once with a result object that
// the bridge hands to the page's `onAuth`.
//
// Google runs in the system's web authentication session (authorization code with PKCE, then a
// token exchange of our own); Apple runs in the application's own sign-in window
// (AppleWebSignIn). The provider never sees the page's nonce itself, only its SHA-256 in hex.
// One attempt at a time: a new start first answers the one in flight as replaced.
//
// Threading: main thread only. Every answer reaches its callback exactly once, later, through the
// main queue, also for failures found at once; late completions of an attempt that was answered
// are recognised by the provider and by the identity of the stored session or sign-in object.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "foundation/Bytes.h"
#include "foundation/DeploymentSettings.h"
#include "foundation/PlatformError.h"
#include "foundation/Url.h"
#include "platform/AuthorizationController.h"
#include "platform/Bundle.h"
#include "platform/HttpSessionFactory.h"
#include "platform/MainQueue.h"
#include "platform/WebViewFactory.h"
#include "platform/WebAuthenticationSession.h"
#include "platform/Windows.h"
#include "platform/Workspace.h"
#include "web/AppleWebSignIn.h"

namespace norv {

// A full name as the system's person-name formatter writes it in its default style.
std::string formattedPersonName(const PersonNameComponents& name);

class NativeAuth final : public PresentationContextProviding, public std::enable_shared_from_this<NativeAuth> {
public:
    // A result object: text keys; the flows here only ever put texts in it.
    using Result = nlohmann::json;
    using Reply = std::function<void(const Result& result)>;
    // n bytes from a cryptographically secure generator, none when it fails.
    using RandomBytes = std::function<std::optional<Bytes>(std::size_t count)>;

    // Google's addresses; the defaults are the deployment's.
    struct GoogleSettings {
        std::string authorizationEndpoint{DeploymentSettings::googleAuthorizationEndpoint};
        std::string tokenEndpoint{DeploymentSettings::googleTokenEndpoint};
        std::string clientIDDomain{DeploymentSettings::googleClientIDDomain};
    };

    // Every port is required but `randomBytes`, which defaults to the system's generator.
    struct Ports {
        std::shared_ptr<MainQueue> mainQueue;
        // The main bundle, whose Info.plist holds the Google client identifier.
        std::shared_ptr<const Bundle> mainBundle;
        // One ephemeral session per token exchange and per providers request.
        std::shared_ptr<HttpSessionFactory> httpSessions;
        std::shared_ptr<WebAuthenticationSessions> webAuthenticationSessions;
        // The sign-in window and, when there is no anchor, the empty window to present over.
        std::shared_ptr<Windows> windows;
        std::shared_ptr<WebViewFactory> webViews;
        // Opens the pages the Apple sign-in window does not show in the user's browser.
        std::shared_ptr<Workspace> workspace;
        RandomBytes randomBytes;
        GoogleSettings google;
        AppleWebSignIn::Settings apple;
    };

    static constexpr std::string_view googleClientIDKey = "NORVGoogleIOSClientID";

    static std::shared_ptr<NativeAuth> create(Ports ports);
    NativeAuth(const NativeAuth&) = delete;
    NativeAuth& operator=(const NativeAuth&) = delete;

    // Set by the web view controller.
    std::function<std::shared_ptr<Window>()> anchor = [] { return std::shared_ptr<Window>(); };
    std::function<std::optional<Url>()> origin = [] { return std::optional<Url>(); };

    const std::shared_ptr<AppleWebSignIn>& appleWeb() const { return appleWeb_; }
    const std::optional<std::string>& provider() const { return provider_; }
    const std::shared_ptr<AuthorizationController>& appleController() const { return appleController_; }
    // Only for a native authorization started elsewhere; nothing in the application sets it.
    void setAppleController(std::shared_ptr<AuthorizationController> controller) {
        appleController_ = std::move(controller);
    }
    const std::shared_ptr<WebAuthenticationSession>& webSession() const { return webSession_; }

    // Ends any attempt in flight, then runs the new one.
    void start(const std::string& provider, const std::string& nonce, Reply reply);

    // The window that `anchor` gives, else a new empty window.
    std::shared_ptr<Window> presentationAnchor() override;

    // The native authorization's delegate answers.
    void authorizationControllerDidComplete(const AuthorizationController& controller,
                                            const Authorization& authorization);
    void authorizationControllerDidComplete(const AuthorizationController& controller, const PlatformError& error);

    // Lower-case hex of the SHA-256 of the text's UTF-8 bytes: 64 characters.
    static std::string sha256Hex(std::string_view text);
    // `count` secure random bytes in URL-safe Base64 without "=": 22 characters for 16 bytes, 64
    // for 48. None when the generator fails: no value is ever made from unfilled bytes.
    static std::optional<std::string> randomURLSafe(std::size_t count, const RandomBytes& source = {});

    // Google's rules, pure so that they can be checked alone.
    struct GoogleClient {
        std::string clientID;
        std::string callbackScheme;
        std::string redirectURI;
    };
    // The client and its callback from the Info.plist value; none when it is no iOS client
    // identifier of Google's domain.
    static std::optional<GoogleClient> googleClient(std::optional<std::string> infoValue, std::string_view domain);
    // The PKCE "S256" challenge of a verifier.
    static std::string codeChallenge(std::string_view verifier);
    // The checks of the session's completion in order: a result object that ends the attempt, or
    // the authorization code to exchange.
    static std::variant<Result, std::string> googleCallbackOutcome(const std::optional<Url>& callbackURL,
                                                                   const std::optional<PlatformError>& error,
                                                                   std::string_view state);
    // The token endpoint's answer (status, 0 when not HTTP, and body) as a result object.
    static Result googleTokenOutcome(int status, ByteView body);

    static Result failure(std::string_view provider, std::string_view error, std::string_view message);

private:
    explicit NativeAuth(Ports ports);

    void answer(Result result);
    void startAppleWeb(const std::string& hashedNonce);
    void startGoogle(const std::string& hashedNonce);
    void exchange(const std::string& code, const std::string& verifier, const GoogleClient& client,
                  const std::shared_ptr<WebAuthenticationSession>& session);
    std::optional<std::string> random(std::size_t count) const;
    bool isCurrentGoogle(const std::shared_ptr<WebAuthenticationSession>& session) const;
    bool isCurrentApple(const AuthorizationController& controller) const;

    Ports ports_;
    std::shared_ptr<AppleWebSignIn> appleWeb_;
    std::optional<std::string> provider_;
    Reply reply_;
    std::shared_ptr<AuthorizationController> appleController_;
    std::shared_ptr<WebAuthenticationSession> webSession_;
};

}  // namespace norv
