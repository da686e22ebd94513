// The system's web authentication session: shows an identity provider's sign-in page outside the
// application, and ends when the provider sends the browser to a URL with the session's callback
// scheme.
//
// Threading: main thread only. The completion runs on the main thread, at most once, never
// inside `start`; after `cancel` it does not run at all.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/PlatformError.h"
#include "foundation/Url.h"
#include "platform/Windows.h"

namespace norv {

namespace WebAuthenticationSessionError {
inline constexpr std::string_view domain = "com.apple.AuthenticationServices.WebAuthenticationSession";
// The user ended the session without signing in.
inline constexpr std::int64_t canceledLogin = 1;
inline constexpr std::int64_t presentationContextNotProvided = 2;
inline constexpr std::int64_t presentationContextInvalid = 3;
}  // namespace WebAuthenticationSessionError

// Gives the window a session (or an authorization) is presented over.
class PresentationContextProviding {
public:
    virtual ~PresentationContextProviding() = default;
    virtual std::shared_ptr<Window> presentationAnchor() = 0;
};

class WebAuthenticationSession {
public:
    using CompletionHandler = std::function<void(std::optional<Url> callbackURL, std::optional<PlatformError> error)>;

    virtual ~WebAuthenticationSession() = default;

    // Held weakly; asked for the window when the session starts.
    virtual void setPresentationContextProvider(std::weak_ptr<PresentationContextProviding> provider) = 0;
    // Whether to use a private browser session that shares no cookies with the user's browser.
    virtual void setPrefersEphemeralWebBrowserSession(bool prefers) = 0;
    // Shows the page; false when the session could not start (the completion then never runs).
    virtual bool start() = 0;
    // Ends the session without its completion; safe to call at any time, more than once.
    virtual void cancel() = 0;
};

class WebAuthenticationSessions {
public:
    virtual ~WebAuthenticationSessions() = default;
    // A session for the page at `url` that ends at the first URL whose scheme is
    // `callbackURLScheme` (compared without regard to case).
    virtual std::shared_ptr<WebAuthenticationSession> makeSession(const Url& url, const std::string& callbackURLScheme,
                                                                  WebAuthenticationSession::CompletionHandler completionHandler) = 0;
};

}  // namespace norv
