// Google sign-in: the authorization-code flow with PKCE in the system's web authentication
// session, then the token exchange, without a client secret.
#include <utility>

#include "foundation/Base64.h"
#include "foundation/Digest.h"
#include "foundation/Json.h"
#include "foundation/Text.h"
#include "web/NativeAuth.h"

namespace norv {
namespace {

std::string reversedDomain(std::string_view domain) {
    std::string reversed;
    while (!domain.empty()) {
        const std::size_t dot = domain.rfind('.');
        const std::string_view label = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
        if (!reversed.empty()) reversed += '.';
        reversed += label;
        domain = dot == std::string_view::npos ? std::string_view() : domain.substr(0, dot);
    }
    return reversed;
}

// Goes left to right once: after a cut the search resumes at the same position, where the
// following text has moved up, so adjacent copies go too. An empty piece has to return early,
// since `find` would match it again and again without the text getting shorter.
void removeAll(std::string& text, std::string_view piece) {
    if (piece.empty()) return;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at)) text.erase(at, piece.size());
}

// The first item of that name, as the platform's query reading finds it.
const QueryItem* firstItem(const std::vector<QueryItem>& items, std::string_view name) {
    for (const QueryItem& item : items) {
        if (item.name == name) return &item;
    }
    return nullptr;
}

}  // namespace

// Accepts only an identifier that ends in ".apps." plus the domain and derives the callback scheme
// by turning it around. With domain "c.d", "123.apps.c.d" leaves the bare part "123", the scheme
// "d.c.apps.123" and the redirect "d.c.apps.123:/oauth2redirect". A missing value is read as empty
// text, which lacks the suffix and so gives no client.
std::optional<NativeAuth::GoogleClient> NativeAuth::googleClient(std::optional<std::string> infoValue,
                                                                  std::string_view domain) {
    const std::string clientID = Text::trimmingWhitespaceAndNewlines(infoValue.value_or(""));
    const std::string suffix = ".apps." + std::string(domain);
    if (!clientID.ends_with(suffix)) return std::nullopt;
    std::string bare = clientID;
    removeAll(bare, suffix);
    // An identifier that is the suffix alone names no client.
    if (bare.empty()) return std::nullopt;
    const std::string scheme = reversedDomain(domain) + ".apps." + bare;
    return GoogleClient{clientID, scheme, scheme + ":/oauth2redirect"};
}

// The authorization request carries only this hash. `exchange` later sends the verifier itself,
// which the server hashes and compares, so an intercepted code alone does not obtain a token.
std::string NativeAuth::codeChallenge(std::string_view verifier) {
    return Base64::encodeURLSafe(Sha256::hash(ByteView(reinterpret_cast<const std::uint8_t*>(verifier.data()), verifier.size())));
}

// Settles the client, the random values and the page's URL before it makes a browser session, and
// answers with a failure at the first one missing. The rest happens in the session's completion,
// where `googleCallbackOutcome` judges the callback and a code goes on to `exchange`.
void NativeAuth::startGoogle(const std::string& hashedNonce) {
    std::optional<GoogleClient> client =
        googleClient(ports_.mainBundle->infoString(googleClientIDKey), ports_.google.clientIDDomain);
    if (!client) return answer(failure("google", "unavailable", "no Google iOS client id in this build"));

    std::optional<std::string> verifier = random(48);
    std::optional<std::string> state = verifier ? random(16) : std::nullopt;
    if (!verifier || !state) return answer(failure("google", "failed", "no secure random numbers"));

    std::optional<Url> authorization;
    if (std::optional<UrlComponents> components = UrlComponents::endpoint(ports_.google.authorizationEndpoint)) {
        components->queryItems = {
            {"client_id", client->clientID},
            {"redirect_uri", client->redirectURI},
            {"response_type", "code"},
            {"scope", "openid email profile"},
            {"code_challenge", codeChallenge(*verifier)},
            {"code_challenge_method", "S256"},
            {"state", *state},
            {"nonce", hashedNonce},
            {"prompt", "select_account"},
        };
        authorization = components->url();
    }
    if (!authorization) return answer(failure("google", "failed", "could not open the sign-in page"));

    // The completion knows its own session through this cell, filled once the session exists.
    auto own = std::make_shared<std::weak_ptr<WebAuthenticationSession>>();
    // The completion copies the state, verifier and client because these locals are gone when it
    // runs, and holds the broker weakly so that an open sign-in page does not keep it alive.
    std::shared_ptr<WebAuthenticationSession> session = ports_.webAuthenticationSessions->makeSession(
        *authorization, client->callbackScheme,
        [weak = weak_from_this(), own, state = *state, verifier = *verifier, client = *client](
            std::optional<Url> callbackURL, std::optional<PlatformError> error) {
            auto self = weak.lock();
            std::shared_ptr<WebAuthenticationSession> session = own->lock();
            // A completion whose session has been replaced or released is dropped without an
            // answer, so it cannot end a newer attempt.
            if (!self || !self->isCurrentGoogle(session)) return;
            std::variant<Result, std::string> outcome = googleCallbackOutcome(callbackURL, error, state);
            if (Result* result = std::get_if<Result>(&outcome)) return self->answer(std::move(*result));
            self->exchange(std::get<std::string>(outcome), verifier, client, session);
        });
    *own = session;
    session->setPresentationContextProvider(weak_from_this());
    session->setPrefersEphemeralWebBrowserSession(false);
    // Has to be set before `start`: `isCurrentGoogle` compares against it, and a completion that
    // came earlier would be dropped.
    webSession_ = session;
    if (!session->start()) answer(failure("google", "failed", "could not open the sign-in page"));
}

// The null test matters: an expired session locks to null, which would otherwise equal an empty
// `webSession_` and pass as current.
bool NativeAuth::isCurrentGoogle(const std::shared_ptr<WebAuthenticationSession>& session) const {
    return session && provider_ == "google" && webSession_ == session;
}

// Gives either a finished result or, as the string alternative, the code to exchange. The order
// counts: cancellation, then an unreadable callback, then the state; `error` and `code` are looked
// at only once the state matches.
std::variant<NativeAuth::Result, std::string> NativeAuth::googleCallbackOutcome(const std::optional<Url>& callbackURL,
                                                                                const std::optional<PlatformError>& error,
                                                                                std::string_view state) {
    // Error codes have meaning only within their domain, so both are compared. This comes first
    // because a cancellation without a URL would otherwise be reported as "failed" below.
    if (error && error->domain == WebAuthenticationSessionError::domain &&
        error->code == WebAuthenticationSessionError::canceledLogin) {
        return Result{{"provider", "google"}, {"error", "cancelled"}};
    }
    std::vector<QueryItem> items;
    bool readable = callbackURL.has_value();
    if (readable) {
        items = callbackURL->queryItems();
        // Names and values that do not decode to text cannot be read as query items.
        for (const QueryItem& item : items) {
            if (!Text::isValidUtf8(item.name) || (item.value && !Text::isValidUtf8(*item.value))) readable = false;
        }
    }
    if (!readable) return failure("google", "failed", error ? error->localizedDescription : "no callback");

    const QueryItem* returnedState = firstItem(items, "state");
    // A different state means the callback does not belong to this attempt. An item without a
    // value is compared as empty text.
    if (!returnedState || returnedState->value.value_or("") != state) return failure("google", "failed", "state mismatch");
    if (const QueryItem* reported = firstItem(items, "error")) {
        const std::string value = reported->value.value_or("");
        // Refusing consent counts as cancelling: "access_denied" gives "cancelled", while
        // "server_error", say, gives "failed". The reported value is passed along in both cases.
        return failure("google", value == "access_denied" ? "cancelled" : "failed", value);
    }
    const QueryItem* code = firstItem(items, "code");
    if (!code) return failure("google", "failed", "no code");
    return code->value.value_or("");
}

// The redirect URI repeats the one in the authorization request, as the token endpoint requires,
// and the verifier shows that the caller is the one that started the flow.
void NativeAuth::exchange(const std::string& code, const std::string& verifier, const GoogleClient& client,
                          const std::shared_ptr<WebAuthenticationSession>& webSession) {
    std::optional<Url> endpoint = Url::parse(ports_.google.tokenEndpoint);
    if (!endpoint) return answer(failure("google", "failed", "token exchange 0"));
    HttpRequest request(*endpoint);
    request.httpMethod = "POST";
    request.timeoutInterval = Seconds(20);
    request.cachePolicy = HttpCachePolicy::useProtocolCachePolicy;
    request.setValue("application/x-www-form-urlencoded", "content-type");
    UrlComponents form;
    form.queryItems = {
        {"grant_type", "authorization_code"},
        {"code", code},
        {"code_verifier", verifier},
        {"client_id", client.clientID},
        {"redirect_uri", client.redirectURI},
    };
    const std::string body = form.percentEncodedQuery();
    request.httpBody = Bytes(body.begin(), body.end());

    std::shared_ptr<HttpSession> urlSession = ports_.httpSessions->makeSession(HttpSessionConfiguration::ephemeral());
    std::shared_ptr<HttpTask> task = urlSession->dataTask(
        request, [weak = weak_from_this(), queue = ports_.mainQueue, urlSession,
                  weakWebSession = std::weak_ptr<WebAuthenticationSession>(webSession)](
                     Expected<HttpDataResponse, PlatformError> result) mutable {
            // The URL session's thread: read the answer into plain values, then step over.
            std::optional<PlatformError> transport;
            Result outcome;
            if (!result) {
                transport = result.error();
            } else {
                outcome = googleTokenOutcome(result->response.statusCode, result->data);
            }
            queue->async([weak, weakWebSession, transport = std::move(transport), outcome = std::move(outcome)] {
                auto self = weak.lock();
                // Checked again on the main queue, since the attempt may have ended or been
                // replaced while the request ran.
                if (!self || !self->isCurrentGoogle(weakWebSession.lock())) return;
                if (transport) return self->answer(failure("google", "failed", transport->localizedDescription));
                self->answer(outcome);
            });
            // The completion holds the session that runs it; invalidating the session and dropping
            // the reference ends that hold.
            urlSession->finishTasksAndInvalidate();
            urlSession.reset();
        });
    task->resume();
}

// Success needs both status 200 and a text `id_token`. Otherwise the server's own error text is
// preferred: a 400 with the error "invalid_grant" fails with "invalid_grant", and a 500 whose body
// is not JSON fails with "token exchange 500".
NativeAuth::Result NativeAuth::googleTokenOutcome(int status, ByteView body) {
    std::optional<nlohmann::json> parsed =
        json::parse(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    // Anything but an object becomes an empty one, so the lookups below simply find nothing.
    const nlohmann::json object = parsed && parsed->is_object() ? std::move(*parsed) : nlohmann::json::object();
    const auto token = object.find("id_token");
    if (status == 200 && token != object.end() && token->is_string()) {
        return Result{{"provider", "google"}, {"id_token", token->get<std::string>()}};
    }
    const auto error = object.find("error");
    if (error != object.end() && error->is_string()) return failure("google", "failed", error->get<std::string>());
    return failure("google", "failed", "token exchange " + std::to_string(status));
}

}  // namespace norv
