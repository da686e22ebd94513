/*
 * Pairs browser sign-ins with the callback URLs that arrive later, using the callback scheme as
 * the key. Starting a session registers it and opens its page; a delivered URL removes the
 * registration, takes the session's completion and queues it. Owner and session refer to each
 * other weakly, so whoever asked for a session must hold on to it until the callback comes.
 */
#include "adapters/linux/signin/BrowserWebAuthenticationSessions.h"

#include <utility>

#include "foundation/Text.h"

namespace norv {

// Holds one attempt's page, scheme and completion, and leaves the matching to its owner. An empty
// completion means that the attempt was cancelled or has already been completed.
class BrowserWebAuthenticationSessions::Session final : public WebAuthenticationSession,
                                                        public std::enable_shared_from_this<Session> {
public:
    Session(std::weak_ptr<BrowserWebAuthenticationSessions> owner, Url url, std::string scheme,
            CompletionHandler completion)
        : owner_(std::move(owner)), url_(std::move(url)), scheme_(std::move(scheme)), completion_(std::move(completion)) {}

    // The browser shows its own window; there is nothing to present over.
    void setPresentationContextProvider(std::weak_ptr<PresentationContextProviding>) override {}
    // The default browser has one profile for us: a private session cannot be asked of it.
    void setPrefersEphemeralWebBrowserSession(bool) override {}

    bool start() override {
        auto owner = owner_.lock();
        // Refuses a second start, a start after `cancel`, and one after the owner is gone.
        if (started_ || !owner || !completion_) return false;
        // Set before the outcome is known, so a session whose page failed to open cannot be
        // started again; a new one is needed.
        started_ = true;
        return owner->begin(shared_from_this());
    }

    void cancel() override {
        // Dropped without being called: cancelling reports nothing to the caller.
        completion_ = nullptr;
        if (auto owner = owner_.lock()) owner->end(*this);
    }

    // Takes the completion: a session completes once.
    CompletionHandler take() { return std::exchange(completion_, nullptr); }

    const Url& url() const { return url_; }
    const std::string& scheme() const { return scheme_; }

private:
    std::weak_ptr<BrowserWebAuthenticationSessions> owner_;
    Url url_;
    std::string scheme_;
    CompletionHandler completion_;
    bool started_ = false;
};

BrowserWebAuthenticationSessions::BrowserWebAuthenticationSessions(std::shared_ptr<Workspace> workspace,
                                                                   std::shared_ptr<MainQueue> mainQueue,
                                                                   std::shared_ptr<Log> log)
    : workspace_(std::move(workspace)), mainQueue_(std::move(mainQueue)), log_(std::move(log)) {}

std::shared_ptr<BrowserWebAuthenticationSessions> BrowserWebAuthenticationSessions::create(
    std::shared_ptr<Workspace> workspace, std::shared_ptr<MainQueue> mainQueue, std::shared_ptr<Log> log) {
    // The constructor is private, out of reach for make_shared. Shared ownership is required,
    // since `makeSession` hands out weak references to this object.
    return std::shared_ptr<BrowserWebAuthenticationSessions>(
        new BrowserWebAuthenticationSessions(std::move(workspace), std::move(mainQueue), std::move(log)));
}

std::shared_ptr<WebAuthenticationSession> BrowserWebAuthenticationSessions::makeSession(
    const Url& url, const std::string& callbackURLScheme, WebAuthenticationSession::CompletionHandler completionHandler) {
    // Lower-cased here, so that the key in `waiting_` matches the equally lower-cased scheme of an
    // incoming URL.
    return std::make_shared<Session>(weak_from_this(), url, Text::lowercased(callbackURLScheme),
                                     std::move(completionHandler));
}

bool BrowserWebAuthenticationSessions::begin(const std::shared_ptr<Session>& session) {
    const std::optional<std::string>& scheme = session->url().scheme();
    const std::string lowered = scheme ? Text::lowercased(*scheme) : "";
    // Only web pages are opened, and an empty callback scheme is refused because no callback could
    // be matched to it.
    if ((lowered != "https" && lowered != "http") || session->scheme().empty()) return false;
    // Registered before the browser opens, so that a callback finds the session. An earlier
    // session under this scheme is displaced without being told.
    waiting_[session->scheme()] = session;
    if (workspace_->openURL(session->url())) return true;
    // No page was opened, so no callback can be expected and the registration is withdrawn.
    end(*session);
    return false;
}

void BrowserWebAuthenticationSessions::end(const Session& session) {
    const auto found = waiting_.find(session.scheme());
    if (found == waiting_.end()) return;
    const auto waiting = found->second.lock();
    // The entry may belong to a later session: if A started, then B with the same scheme,
    // cancelling A must leave B waiting. An entry whose session no longer exists is cleared as
    // well.
    if (!waiting || waiting.get() == &session) waiting_.erase(found);
}

bool BrowserWebAuthenticationSessions::deliverCallback(std::string_view text) {
    const std::size_t colon = text.find(':');
    // "MyApp:/done" gives "myapp". Text without a colon gives an empty scheme, which `begin` never
    // registers, so it finds no session.
    const std::string scheme = Text::lowercased(text.substr(0, colon == std::string_view::npos ? 0 : colon));
    std::shared_ptr<Session> session;
    if (const auto found = waiting_.find(scheme); found != waiting_.end()) {
        session = found->second.lock();
        // Removed even if the session has expired, so one registration serves one callback at
        // most.
        waiting_.erase(found);
    }
    // Empty for an unknown scheme, for an expired session and for one without a completion; all
    // three are logged as dropped.
    WebAuthenticationSession::CompletionHandler completion = session ? session->take() : nullptr;
    if (!completion) {
        // The URL carries the provider's code: only its scheme goes to the log, and only when it
        // is one (the text comes from outside and may hold anything).
        const bool isScheme = !scheme.empty() && scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+-.") ==
                                                     std::string::npos;
        log_->line("[auth] dropped a sign-in callback for scheme '" + (isScheme ? scheme : std::string("?")) +
                   "': no sign-in is waiting for it");
        return false;
    }
    // The URL is parsed now, while `text` is still valid; the queued work holds its own values and
    // needs neither the session nor this object.
    mainQueue_->async([completion = std::move(completion), url = Url::parse(text)] { completion(url, std::nullopt); });
    return true;
}

}  // namespace norv
