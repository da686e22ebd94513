// Web authentication sessions that a test drives: it sees each session made (its URL, callback
// scheme and settings), chooses whether `start` succeeds, and completes a session as the user or
// the provider would. Threading: the test thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/WebAuthenticationSession.h"

namespace norv {

class FakeWebAuthenticationSession final : public WebAuthenticationSession {
public:
    FakeWebAuthenticationSession(Url url, std::string callbackURLScheme, CompletionHandler completion, bool starts)
        : url(std::move(url)), callbackURLScheme(std::move(callbackURLScheme)), completion_(std::move(completion)),
          starts_(starts) {}

    void setPresentationContextProvider(std::weak_ptr<PresentationContextProviding> provider) override {
        provider_ = std::move(provider);
    }
    void setPrefersEphemeralWebBrowserSession(bool prefers) override { prefersEphemeral = prefers; }
    bool start() override {
        started = starts_;
        return starts_;
    }
    void cancel() override { cancelled = true; }

    // Completes as the platform would, unless the session was cancelled; a test that wants a
    // late completion of a cancelled session uses `completeAnyway`.
    void complete(std::optional<std::string> callbackURL, std::optional<PlatformError> error = std::nullopt) {
        if (!cancelled) completeAnyway(std::move(callbackURL), std::move(error));
    }
    void completeAnyway(std::optional<std::string> callbackURL, std::optional<PlatformError> error = std::nullopt) {
        CompletionHandler completion = completion_;
        completion(callbackURL ? Url::parse(*callbackURL) : std::nullopt, std::move(error));
    }
    std::shared_ptr<PresentationContextProviding> presentationContextProvider() const { return provider_.lock(); }

    const Url url;
    const std::string callbackURLScheme;
    std::optional<bool> prefersEphemeral;
    bool started = false;
    bool cancelled = false;

private:
    CompletionHandler completion_;
    std::weak_ptr<PresentationContextProviding> provider_;
    bool starts_;
};

class FakeWebAuthenticationSessions final : public WebAuthenticationSessions {
public:
    std::shared_ptr<WebAuthenticationSession> makeSession(const Url& url, const std::string& callbackURLScheme,
                                                          WebAuthenticationSession::CompletionHandler completion) override {
        auto session = std::make_shared<FakeWebAuthenticationSession>(url, callbackURLScheme, std::move(completion), starts);
        sessions.push_back(session);
        return session;
    }
    std::shared_ptr<FakeWebAuthenticationSession> last() const { return sessions.empty() ? nullptr : sessions.back(); }

    // Whether the sessions made from now on start.
    bool starts = true;
    std::vector<std::shared_ptr<FakeWebAuthenticationSession>> sessions;
};

}  // namespace norv
