// Google sign-in end to end: the page's "auth" opens the authorization endpoint in the
// "browser", whose redirect to the callback scheme comes back through the sessions; the stand-in
// token endpoint checks the PKCE verifier against the challenge and the form, and the page
// receives exactly the result object.
#include <mutex>

#include "foundation/Base64.h"
#include "foundation/Digest.h"
#include "adapters/linux/signin/SignInRig.h"

namespace norv {
namespace {

// Runs the whole Google sign-in against two loopback servers, one for authorization and one for
// tokens. signIn() makes the program open the authorization address; the browser double loads it,
// and the redirect it gets is handed to the sessions as the callback. The program then posts the
// code to the token server, which checks the form against the challenge remembered from the first
// step. Handlers and tests share the challenge, the verdict and the prepared answer, guarded by
// the mutex.
class GoogleSignInEndToEndTest : public SignInRig {
protected:
    static constexpr const char* clientID = "77-e2e.apps.googleusercontent.com";
    // The scheme is the client id with its dot-separated parts in reverse order.
    static constexpr const char* redirectURI = "com.googleusercontent.apps.77-e2e:/oauth2redirect";

    GoogleSignInEndToEndTest() {
        bundle->setInfoString(NativeAuth::googleClientIDKey, clientID);
        browser->onOpen = [this](const Url& url) {
            BrowserLoad load = browserLoad(url.absoluteString());
            // Delivery is queued, so the callback arrives after the opening call has returned, as
            // it would from a separate browser. A response without a redirect delivers nothing.
            if (load.location) queue->async([this, location = *load.location] { sessions->deliverCallback(location); });
        };
        wire({authorization.url("/o/oauth2/v2/auth"), token.url("/token"), "googleusercontent.com"});
    }

    static std::string item(const Url& url, std::string_view name) {
        for (const QueryItem& item : url.queryItems()) {
            if (item.name == name) return item.value.value_or("");
        }
        return "";
    }

    // The authorization endpoint: remembers the challenge and sends the browser to the callback.
    LoopbackHttpServer::Response authorize(const LoopbackHttpServer::Request& request) {
        // A request target holds only path and query; the made-up host turns it into an absolute
        // URL that can be parsed.
        const Url url = *Url::parse("http://h" + request.target);
        std::lock_guard lock(mutex);
        challenge = item(url, "code_challenge");
        const bool wellFormed = url.path() == "/o/oauth2/v2/auth" && item(url, "client_id") == clientID &&
                                item(url, "redirect_uri") == redirectURI && item(url, "code_challenge_method") == "S256";
        // A malformed request is also answered by redirect, with an error in place of the code, so
        // the fault surfaces in the page's result. "4%2Fcode" is the encoded form of "4/code".
        return LoopbackHttpServer::Response::redirect(
            302, std::string(redirectURI) + "?state=" + item(url, "state") + (wellFormed ? "&code=4%2Fcode" : "&error=invalid_request"));
    }

    // The token endpoint: the form in its order, the verifier that hashes to the challenge.
    LoopbackHttpServer::Response exchange(const LoopbackHttpServer::Request& request) {
        std::lock_guard lock(mutex);
        const Url form = *Url::parse("http://h/?" + request.body);
        const std::string verifier = item(form, "code_verifier");
        // PKCE's S256 method: the challenge is the URL-safe Base64 of the verifier's SHA-256
        // digest.
        const std::string hashed = Base64::encodeURLSafe(
            Sha256::hash(ByteView(reinterpret_cast<const std::uint8_t*>(verifier.data()), verifier.size())));
        // The verifier is random, so it is taken from the request and put into the expected text;
        // everything else, order included, must match exactly. The code must be encoded once:
        // encoding the callback's text again would give "4%252Fcode".
        const std::string expected = "grant_type=authorization_code&code=4%2Fcode&code_verifier=" + verifier +
                                     "&client_id=77-e2e.apps.googleusercontent.com"
                                     "&redirect_uri=com.googleusercontent.apps.77-e2e%3A%2Foauth2redirect";
        // Set anew by each exchange, so a test reads the verdict on the latest request.
        formChecked = request.method == "POST" && request.body == expected && verifier.size() == 64 && hashed == challenge &&
                      request.header("content-type") == "application/x-www-form-urlencoded";
        if (!formChecked) return LoopbackHttpServer::Response::text(400, R"({"error":"invalid_grant"})");
        return tokenAnswer;
    }

    std::mutex mutex;
    std::string challenge;
    bool formChecked = false;
    LoopbackHttpServer::Response tokenAnswer = LoopbackHttpServer::Response::text(200, R"({"id_token":"eyJ.e2e.sig","access_token":"at"})");
    // The servers are declared last and so are destroyed first, while the fields their handlers
    // use still exist.
    LoopbackHttpServer authorization{[this](const LoopbackHttpServer::Request& r) { return authorize(r); }};
    LoopbackHttpServer token{[this](const LoopbackHttpServer::Request& r) { return exchange(r); }};
};

TEST_F(GoogleSignInEndToEndTest, ThePageReceivesTheIdToken) {
    signIn("google");
    // The token answer also holds an access token; exact equality shows that it is not passed to
    // the page.
    EXPECT_EQ(runUntilAnswered(), (nlohmann::json{{"provider", "google"}, {"id_token", "eyJ.e2e.sig"}}));
    EXPECT_TRUE(formChecked);
    ASSERT_EQ(browser->opened.size(), 1u);
    EXPECT_TRUE(browser->opened[0].starts_with(authorization.url("/o/oauth2/v2/auth?client_id=")));
    EXPECT_EQ(log->linesStartingWith("[bridge] auth"),
              (std::vector<std::string>{"[bridge] auth start google", "[bridge] auth google: token"}));
}

TEST_F(GoogleSignInEndToEndTest, TokenEndpointFailures) {
    // The message is the "error" field when the body is JSON that has one; for the HTML body it
    // falls back to the status, giving "token exchange 500".
    const std::pair<LoopbackHttpServer::Response, nlohmann::json> cases[] = {
        {LoopbackHttpServer::Response::text(400, R"({"error":"invalid_grant"})"),
         {{"provider", "google"}, {"error", "failed"}, {"message", "invalid_grant"}}},
        {LoopbackHttpServer::Response::text(500, "<html>upstream down</html>"),
         {{"provider", "google"}, {"error", "failed"}, {"message", "token exchange 500"}}},
    };
    for (const auto& [response, expected] : cases) {
        {
            std::lock_guard lock(mutex);
            tokenAnswer = response;
        }
        // Clears the previous round's answer so that it cannot be taken for this one's.
        view->clearEvaluatedScripts();
        signIn("google");
        EXPECT_EQ(runUntilAnswered(), expected);
        // A rejected form also yields invalid_grant, the same as the first case, so this check
        // proves that the prepared answer was the one sent.
        EXPECT_TRUE(formChecked);
    }
}

TEST_F(GoogleSignInEndToEndTest, ACallbackWithAnotherStateIsRefused) {
    // Replaces the fixture's browser: the authorization server is never contacted and the callback
    // carries a state the program did not issue.
    browser->onOpen = [this](const Url&) {
        queue->async([this] { sessions->deliverCallback(std::string(redirectURI) + "?state=forged&code=4%2Fcode"); });
    };
    signIn("google");
    EXPECT_EQ(runUntilAnswered(), (nlohmann::json{{"provider", "google"}, {"error", "failed"}, {"message", "state mismatch"}}));
    // The state is compared before the exchange, so a code that came with a foreign state never
    // reaches the token endpoint.
    EXPECT_TRUE(token.requests().empty());
}

}  // namespace
}  // namespace norv
