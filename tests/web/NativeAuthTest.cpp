// The sign-in broker: starting and replacing attempts, answering once and later, the digests
// and random texts, and Google's flow up to the token exchange's answer.
#include <set>

#include "foundation/Base64.h"
#include "foundation/Digest.h"
#include "web/NativeAuthFixture.h"

namespace norv {
namespace {

using Answers = std::vector<nlohmann::json>;
using NamePart = std::optional<std::string> PersonNameComponents::*;

// Each part pairs a pointer to a member with its text, so a case lists just the parts it sets, and
// `name.*part` writes the text into that member. Parts left out stay as the default construction
// leaves them, and a part listed twice keeps its last value.
PersonNameComponents personName(std::initializer_list<std::pair<NamePart, std::string>> parts) {
    PersonNameComponents name;
    for (const auto& [part, value] : parts) name.*part = value;
    return name;
}
using P = PersonNameComponents;

// These helpers play the browser's side of Google's flow: `startGoogle` opens the session,
// `sentState` reads back the state the broker put into its URL, and `callback` builds the redirect
// the browser would deliver. A test has to quote that state, since a callback with another one
// ends in "state mismatch" before its code is looked at.
class NativeAuthTest : public NativeAuthFixture {
protected:
    // `last()` gives the session made most recently, so the lookup follows the start directly. The
    // check is an EXPECT because gtest's ASSERT macros need a function that returns void.
    std::shared_ptr<FakeWebAuthenticationSession> startGoogle() {
        start("google");
        auto session = sessions->last();
        EXPECT_TRUE(session && session->started);
        return session;
    }
    // Gives the first "state" item, decoded. An item without a value and a missing item both come
    // back as an empty text.
    std::string sentState(const FakeWebAuthenticationSession& session) const {
        for (const QueryItem& item : session.url.queryItems()) {
            if (item.name == "state") return item.value.value_or("");
        }
        return "";
    }
    // The query goes in as it stands, so a caller has to percent-encode values itself, as in
    // `code=4%2F0A%20b`.
    std::string callback(const std::string& query) const { return std::string(callbackScheme) + ":/oauth2redirect?" + query; }
};

// A nonce must have 16 to 256 characters, and the cases sit on both sides of each limit: 15 and
// 257 are refused, 16 and 256 pass. The accented cases settle what is counted. Fifteen of them
// make 45 bytes and 30 code points, so a count by either measure would let them through, yet they
// are refused.
TEST_F(NativeAuthTest, ChecksTheNonceInUserPerceivedCharactersAndTheProvider) {
    const std::string accented = "e\xCC\x81";  // "e" and a combining acute: one character, three bytes
    const std::pair<std::string, std::string> refused[] = {
        {std::string(15, 'n'), "bad nonce"},
        {std::string(257, 'n'), "bad nonce"},
        {"", "bad nonce"},
        {[&] { std::string s; for (int i = 0; i < 15; ++i) s += accented; return s; }(), "bad nonce"},
    };
    // "apple" is a provider the broker knows, so the refusal can come from the nonce alone.
    for (const auto& [pageNonce, message] : refused) {
        start("apple", pageNonce);
        EXPECT_EQ(takeAnswers(), Answers{failed("apple", "failed", message)});
    }
    std::string sixteenAccented;
    for (int i = 0; i < 16; ++i) sixteenAccented += accented;
    // Acceptance shows in the changed message: "unknown provider" can be reached only once the
    // nonce has passed. The capital in "Google" makes the name unknown, because providers are
    // compared with their exact case, and so no session is opened here.
    for (const std::string& accepted : {std::string(16, 'n'), std::string(256, 'n'), sixteenAccented}) {
        start("Google", accepted);  // accepted nonces reach the provider check
        EXPECT_EQ(takeAnswers(), Answers{failed("Google", "failed", "unknown provider")});
    }
    // An empty provider name is echoed in the answer like any other and fails as unknown.
    start("", std::string(16, 'n'));
    EXPECT_EQ(takeAnswers(), Answers{failed("", "failed", "unknown provider")});
    // None of the refused starts may leave an attempt behind as the current one.
    EXPECT_FALSE(auth->provider());
}

// Both callbacks write into one list, so the test sees the order across attempts as well as the
// answers themselves.
TEST_F(NativeAuthTest, AnswersOnceLaterAndANewStartReplacesTheAttemptInFlight) {
    std::vector<std::string> order;
    auth->start("google", nonce, [&](const NativeAuth::Result& r) { order.push_back("first " + r.dump()); });
    auto first = sessions->last();
    ASSERT_TRUE(first);
    // The second start is bound to fail, and it still displaces the first attempt. A start
    // therefore ends whatever is in flight even when nothing takes its place.
    auth->start("bogus", nonce, [&](const NativeAuth::Result& r) { order.push_back("second " + r.dump()); });
    // Nothing is called inside start, not even for failures found at once.
    EXPECT_TRUE(order.empty());
    // Teardown happens inside `start`, while the answers wait for the queue. The old session is
    // cancelled and let go before any callback has run.
    EXPECT_TRUE(first->cancelled);
    EXPECT_FALSE(auth->webSession());
    queue->runUntilIdle();
    // The displaced attempt answers first, then the new one. A page that handles answers in order
    // thus ends up with the state of its latest request.
    EXPECT_EQ(order, (std::vector<std::string>{
                         "first " + failed("google", "cancelled", "replaced by a newer attempt").dump(),
                         "second " + failed("bogus", "failed", "unknown provider").dump()}));
    // The replaced session's late completion finds nothing to answer.
    first->completeAnyway(callback("state=" + sentState(*first) + "&code=c"));
    // This callback carried the right state and a code, so it would have passed each check on its
    // content. It is dropped because its attempt is over, and no token request goes out either.
    EXPECT_TRUE(takeAnswers().empty());
    EXPECT_TRUE(http->tasks().empty());
}

// The digest is compared with the published SHA-256 values for the empty text and "abc". The third
// case shows that the bytes of the UTF-8 text are hashed: one accented letter counts as the two
// bytes C3 A9.
TEST_F(NativeAuthTest, Sha256HexAndRandomURLSafe) {
    EXPECT_EQ(NativeAuth::sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(NativeAuth::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(NativeAuth::sha256Hex("\xC3\xA9"), hexLowercase(Sha256::hash(Bytes{0xC3, 0xA9})));

    // Base64 carries six bits in a character and the padding is left off. 16 bytes are 128 bits
    // and need 22 characters; 48 bytes are 384 bits and fill exactly 64. The alphabet check below
    // would also catch a "=" at the end.
    for (const auto& [count, length] : {std::pair{16u, 22u}, std::pair{48u, 64u}}) {
        std::optional<std::string> text = NativeAuth::randomURLSafe(count);
        ASSERT_TRUE(text);
        EXPECT_EQ(text->size(), length);
        EXPECT_EQ(text->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
    }
    // With no source passed in, the default one is used. Two draws of 16 bytes agree with a chance
    // of 1 in 2^128, so equal texts would point to a constant source.
    EXPECT_NE(NativeAuth::randomURLSafe(16), NativeAuth::randomURLSafe(16));
    // Bytes 0xFB 0xFF give "+" and "/" in the standard alphabet.
    EXPECT_EQ(NativeAuth::randomURLSafe(2, [](std::size_t) { return Bytes{0xFB, 0xFF}; }), "-_8");
    // A source that reports failure makes the whole result empty, so a caller cannot mistake it
    // for a short or empty text.
    EXPECT_EQ(NativeAuth::randomURLSafe(16, [](std::size_t) { return std::optional<Bytes>(); }), std::nullopt);
    // A source that fills fewer bytes than asked is a failure, not a shorter value.
    EXPECT_EQ(NativeAuth::randomURLSafe(16, [](std::size_t) { return Bytes(8); }), std::nullopt);
}

// Both providers need random values before they can open anything. The queue runs after the second
// start, yet the first answer is its own failure and not "replaced by a newer attempt": an attempt
// that fails inside `start` is already over when the next one comes.
TEST_F(NativeAuthTest, AFailingRandomSourceStopsTheAttempt) {
    randomFails = true;
    start("google");
    start("apple");
    EXPECT_EQ(takeAnswers(), (Answers{failed("google", "failed", "no secure random numbers"),
                                      failed("apple", "failed", "no secure random numbers")}));
    // The random values are drawn before a web session or an HTTP session is made, so a failure
    // leaves nothing to tear down.
    EXPECT_TRUE(sessions->sessions.empty());
    EXPECT_EQ(http->sessionsMade(), 0u);
}

// The fixture sets no anchor, so the first call has to make a window. That window is never shown;
// it merely gives the session something to attach to.
TEST_F(NativeAuthTest, PresentationAnchorIsTheAnchorWindowElseANewEmptyOne) {
    std::shared_ptr<Window> empty = auth->presentationAnchor();
    ASSERT_EQ(windows->made().size(), 1u);
    EXPECT_EQ(empty, windows->made()[0]);
    EXPECT_FALSE(empty->isVisible());
    auto main = std::make_shared<FakeWindow>("main");
    auth->anchor = [&] { return main; };
    EXPECT_EQ(auth->presentationAnchor(), main);
    // The count stays at one: with an anchor at hand, no spare window is made.
    EXPECT_EQ(windows->made().size(), 1u);
}

// A client identifier has the form "<id>.apps.googleusercontent.com", and its callback scheme is
// the same name reversed. Whitespace around it is trimmed, and a doubled suffix is removed as a
// whole, so "42-x" is left in both accepted cases. Another top-level domain, a missing ".apps" and
// an empty id each give no client.
TEST_F(NativeAuthTest, GoogleClientIdentifierRules) {
    const std::string domain = "googleusercontent.com";
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {"  42-x.apps.googleusercontent.com \n", "com.googleusercontent.apps.42-x"},
        {"42-x.apps.googleusercontent.com.apps.googleusercontent.com", "com.googleusercontent.apps.42-x"},
        {"42-x.apps.googleusercontent.org", std::nullopt},
        {"42-x.googleusercontent.com", std::nullopt},
        {".apps.googleusercontent.com", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [value, scheme] : cases) {
        SCOPED_TRACE(value.value_or("(none)"));
        std::optional<NativeAuth::GoogleClient> client = NativeAuth::googleClient(value, domain);
        // Stopping here when the two disagree is what allows `*scheme` below: past the `continue`
        // a client exists, and so does the expected scheme.
        ASSERT_EQ(client.has_value(), scheme.has_value());
        if (!client) continue;
        EXPECT_EQ(client->callbackScheme, *scheme);
        EXPECT_EQ(client->redirectURI, *scheme + ":/oauth2redirect");
    }
    // The broker was created with the key present, so the refusal shows that the identifier is
    // looked up when an attempt starts and not at creation. The error is "unavailable" and not
    // "failed", which lets the page tell a build without Google from a sign-in that went wrong.
    bundle->removeInfoValue(NativeAuth::googleClientIDKey);
    start("google");
    EXPECT_EQ(takeAnswers(), Answers{failed("google", "unavailable", "no Google iOS client id in this build")});
}

// The expected URL is computed here step by step from the known random bytes, so a change in the
// order of the draws, in the encoding or in the order of the items shows up as a difference.
TEST_F(NativeAuthTest, GoogleSessionOpensTheAuthorizationURLWithItsNineItems) {
    auto session = startGoogle();
    EXPECT_EQ(session->callbackURLScheme, callbackScheme);
    EXPECT_EQ(session->prefersEphemeral, false);
    // The broker itself supplies the session's window, through `presentationAnchor`.
    EXPECT_EQ(session->presentationContextProvider(), auth);
    EXPECT_EQ(auth->webSession(), session);

    // The fixture's random bytes count up: 0..47 for the verifier, then 48..63 for the state.
    Bytes verifierBytes(48);
    for (int i = 0; i < 48; ++i) verifierBytes[i] = static_cast<std::uint8_t>(i);
    Bytes stateBytes(16);
    for (int i = 0; i < 16; ++i) stateBytes[i] = static_cast<std::uint8_t>(48 + i);
    // The verifier is the 64-character text made from the 48 bytes. The challenge hashes the
    // characters of that text, as RFC 7636 defines it, and not the raw bytes; a mix-up would make
    // the token exchange fail at the server.
    const std::string verifier = Base64::encodeURLSafe(verifierBytes);
    const std::string challenge = Base64::encodeURLSafe(Sha256::hash(ByteView(
        reinterpret_cast<const std::uint8_t*>(verifier.data()), verifier.size())));

    // The whole text is compared, which also fixes the escaping: ":" and "/" in the redirect
    // address become %3A and %2F, and the spaces in the scope become %20 and not "+". The page's
    // nonce appears only as its SHA-256 digest in hex.
    EXPECT_EQ(session->url.absoluteString(),
              "https://accounts.google.com/o/oauth2/v2/auth?client_id=" + std::string(clientID) +
                  "&redirect_uri=com.googleusercontent.apps.1234-abcd%3A%2Foauth2redirect&response_type=code"
                  "&scope=openid%20email%20profile&code_challenge=" + challenge +
                  "&code_challenge_method=S256&state=" + Base64::encodeURLSafe(stateBytes) +
                  "&nonce=" + NativeAuth::sha256Hex(nonce) + "&prompt=select_account");
    // RFC 7636's example: the S256 challenge of its verifier.
    EXPECT_EQ(NativeAuth::codeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// When the session reports that it did not start, the attempt ends at once with an answer, so the
// page isn't left waiting for a callback that cannot come.
TEST_F(NativeAuthTest, GoogleSessionThatDoesNotStart) {
    sessions->starts = false;
    start("google");
    EXPECT_EQ(takeAnswers(), Answers{failed("google", "failed", "could not open the sign-in page")});
    // The session is cancelled although it never ran, as answering tears it down in this case too.
    EXPECT_TRUE(sessions->last()->cancelled);
}

// The decision is tested as a plain function with a fixed state, without sessions or a queue. Its
// checks run in this order: the session's error, a readable callback, the state, an "error" item,
// and last the code.
TEST_F(NativeAuthTest, GoogleCallbackChecksInOrder) {
    const std::string state = "the-state";
    const nlohmann::json cancelled = {{"provider", "google"}, {"error", "cancelled"}};
    const PlatformError cancelError{std::string(WebAuthenticationSessionError::domain),
                                    WebAuthenticationSessionError::canceledLogin, "The user cancelled."};
    const PlatformError otherError{std::string(WebAuthenticationSessionError::domain), 3, "No window."};
    struct Case {
        std::optional<std::string> url;
        std::optional<PlatformError> error;
        // JSON is an answer that ends the attempt; a string is the code to be exchanged.
        std::variant<nlohmann::json, std::string> outcome;
    };
    const std::string base = std::string(callbackScheme) + ":/oauth2redirect";
    // Several rows also satisfy a later check, so the order decides them. The first has a good
    // URL, but the cancellation wins and carries no message. With two "state" items the first one
    // counts, so the matching second does not help. %FF is a valid escape but not UTF-8, which
    // makes the whole callback unreadable. "access_denied" counts as a cancellation, other error
    // texts as failures. "4%2Fabc" arrives decoded as "4/abc" and beats the second code, while a
    // "code" without a value gives an empty code and not "no code".
    const Case cases[] = {
        {base + "?state=the-state&code=c", cancelError, cancelled},
        {std::nullopt, otherError, failed("google", "failed", "No window.")},
        {std::nullopt, std::nullopt, failed("google", "failed", "no callback")},
        {base + "?state=%FF&code=c", std::nullopt, failed("google", "failed", "no callback")},
        {base + "?code=c", std::nullopt, failed("google", "failed", "state mismatch")},
        {base + "?state=other&code=c", std::nullopt, failed("google", "failed", "state mismatch")},
        {base + "?state=other&state=the-state&code=c", std::nullopt, failed("google", "failed", "state mismatch")},
        {base + "?state=the-state&error=access_denied&code=c", std::nullopt, failed("google", "cancelled", "access_denied")},
        {base + "?state=the-state&error=server%20error", std::nullopt, failed("google", "failed", "server error")},
        {base + "?state=the-state", std::nullopt, failed("google", "failed", "no code")},
        {base + "?state=the-state&code=4%2Fabc&code=second", std::nullopt, std::string("4/abc")},
        {base + "?state=the-state&code", std::nullopt, std::string("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.value_or("(none)"));
        std::optional<Url> url = c.url ? Url::parse(*c.url) : std::nullopt;
        // A text the URL parser turned down would look like a missing callback and pass or fail
        // for the wrong reason, so the row stops here.
        ASSERT_EQ(url.has_value(), c.url.has_value());
        EXPECT_EQ(NativeAuth::googleCallbackOutcome(url, c.error, state), c.outcome);
    }
}

// The test follows one attempt to its end: the callback, the single token request with its exact
// form, the answer, and the release of what the attempt held.
TEST_F(NativeAuthTest, GoogleExchangesTheCodeWithAFormBodyAndNoSecret) {
    auto session = startGoogle();
    const std::string state = sentState(*session);
    // The code is decoded from the callback to "4/0A b" and encoded again for the form body, where
    // it must appear as 4%2F0A%20b.
    session->complete(callback("state=" + state + "&code=4%2F0A%20b"));
    queue->runUntilIdle();
    ASSERT_EQ(http->tasks().size(), 1u);
    auto task = http->lastTask();
    EXPECT_TRUE(task->isResumed());
    const HttpRequest& request = task->request();
    EXPECT_EQ(request.url.absoluteString(), "https://oauth2.googleapis.com/token");
    EXPECT_EQ(request.httpMethod, "POST");
    EXPECT_EQ(request.timeoutInterval, Seconds(20));
    EXPECT_EQ(request.cachePolicy, HttpCachePolicy::useProtocolCachePolicy);
    // The header list is compared in full, so an added header would fail the test as well.
    EXPECT_EQ(request.allHTTPHeaderFields,
              (std::vector<std::pair<std::string, std::string>>{{"content-type", "application/x-www-form-urlencoded"}}));
    ASSERT_TRUE(request.httpBody);
    // This must be the verifier whose challenge went out in the authorization URL, as the server
    // hashes it and compares. It comes from the first 48 random bytes, 0 to 47.
    const std::string verifier = Base64::encodeURLSafe([] { Bytes b(48); for (int i = 0; i < 48; ++i) b[i] = i; return b; }());
    EXPECT_EQ(std::string(request.httpBody->begin(), request.httpBody->end()),
              "grant_type=authorization_code&code=4%2F0A%20b&code_verifier=" + verifier + "&client_id=" +
                  clientID + "&redirect_uri=com.googleusercontent.apps.1234-abcd%3A%2Foauth2redirect");

    // The reply holds two more tokens than the page needs. The answer expected below passes on the
    // identity token alone.
    task->respond(200, R"({"id_token":"eyJ.id.tok","access_token":"a","refresh_token":"r"})");
    EXPECT_TRUE(answers.empty());  // the answer steps through the main queue
    EXPECT_EQ(takeAnswers(), (Answers{{{"provider", "google"}, {"id_token", "eyJ.id.tok"}}}));
    EXPECT_TRUE(session->cancelled);  // answering tears the session down
    EXPECT_FALSE(auth->provider());
    EXPECT_EQ(http->sessions().size(), 1u);
    EXPECT_FALSE(http->sessions()[0]) << "the exchange's session is released after its completion";
}

// An answer succeeds on status 200 with a JSON object whose "id_token" is a string. When "error"
// is a string, its text becomes the message, even next to an "id_token". A wrong type, an array,
// HTML, broken UTF-8 and the status 201 all fall back to "token exchange" with the status number.
TEST_F(NativeAuthTest, GoogleTokenAnswers) {
    const std::tuple<int, std::string, nlohmann::json> cases[] = {
        {400, R"({"error":"invalid_grant","id_token":"ignored"})", failed("google", "failed", "invalid_grant")},
        {500, "<html>oops</html>", failed("google", "failed", "token exchange 500")},
        {200, R"({"id_token":5})", failed("google", "failed", "token exchange 200")},
        {200, R"(["id_token"])", failed("google", "failed", "token exchange 200")},
        {200, R"({"error":{"code":1}})", failed("google", "failed", "token exchange 200")},
        {201, R"({"id_token":"t"})", failed("google", "failed", "token exchange 201")},
        {200, "{\"id_token\":\"t\xFF\"}", failed("google", "failed", "token exchange 200")},
    };
    for (const auto& [status, body, expected] : cases) {
        SCOPED_TRACE(body);
        // Each pass is a full attempt of its own. The random bytes keep counting up across the
        // passes, so the state has to be read from the session each time and cannot be a constant.
        auto session = startGoogle();
        session->complete(callback("state=" + sentState(*session) + "&code=c"));
        queue->runUntilIdle();
        http->lastTask()->respond(status, body);
        EXPECT_EQ(takeAnswers(), Answers{expected});
    }
    // A request that fails in transport has no status to report, so the error's own text becomes
    // the message.
    auto session = startGoogle();
    session->complete(callback("state=" + sentState(*session) + "&code=c"));
    queue->runUntilIdle();
    http->lastTask()->fail(HttpError::make(HttpError::timedOut, "The request timed out."));
    EXPECT_EQ(takeAnswers(), Answers{failed("google", "failed", "The request timed out.")});
}

TEST_F(NativeAuthTest, GoogleCancelledSessionAndStaleExchange) {
    auto session = startGoogle();
    // Code 1 of this domain is the user's cancellation. The answer leaves out the platform's
    // message, so a page sees a bare "cancelled".
    session->complete(std::nullopt, PlatformError{std::string(WebAuthenticationSessionError::domain), 1, "cancelled"});
    EXPECT_EQ(takeAnswers(), (Answers{{{"provider", "google"}, {"error", "cancelled"}}}));

    // An exchange whose attempt was replaced meanwhile answers nothing when it completes.
    session = startGoogle();
    session->complete(callback("state=" + sentState(*session) + "&code=c"));
    queue->runUntilIdle();
    auto exchange = http->lastTask();
    start("bogus");
    // The two answers are the replaced Google attempt and the unknown provider. Taking them here
    // clears the list, so anything the late reply caused would stand out below.
    EXPECT_EQ(takeAnswers().size(), 2u);
    exchange->respond(200, R"({"id_token":"late"})");
    EXPECT_TRUE(takeAnswers().empty());
}

// Two conditions must hold before a completion counts: the attempt in flight is for Apple, and the
// completing controller is the one that was stored. The test breaks one of them at a time.
TEST_F(NativeAuthTest, NativeAppleAnswersOnlyTheStoredControllerOfAnAppleAttempt) {
    const auto token = [](std::string_view text) { return Bytes(text.begin(), text.end()); };
    auto controller = std::make_shared<AuthorizationController>();
    AuthorizationController other;
    Authorization full{AppleIDCredential{"user", token("id.tok"), token("code"),
                                         personName({{&P::givenName, " Ann "}, {&P::familyName, "Lee"}}),
                                         "ann@example.com"}};
    // An attempt for "google" in flight, or another controller: nothing happens.
    start("google");
    // The controller matches here, so the provider alone is what holds the answer back.
    auth->setAppleController(controller);
    auth->authorizationControllerDidComplete(*controller, full);
    EXPECT_TRUE(takeAnswers().empty());

    // Apple attempts: hold one open on a providers request, then answer as the controller.
    const auto answerWith = [&](const auto& completion) {
        start("apple");
        // On the first call this drops the cancelled "google" attempt from above. Without it, that
        // answer would be counted with the ones checked below.
        takeAnswers();  // the earlier attempt, replaced
        auth->setAppleController(controller);
        // The wrong controller delivers the same completion first, so its identity is what
        // decides, not its content.
        auth->authorizationControllerDidComplete(other, completion);
        EXPECT_TRUE(takeAnswers().empty());
        auth->authorizationControllerDidComplete(*controller, completion);
        // Answering forgets the controller, which is why each call of this helper stores it anew.
        EXPECT_FALSE(auth->appleController());
        EXPECT_FALSE(auth->appleWeb()) << "answering closes the web sign-in too";
        Answers got = takeAnswers();
        EXPECT_EQ(got.size(), 1u);
        // EXPECT does not stop the test, so an empty list gives a null value here instead of being
        // indexed.
        return got.empty() ? nlohmann::json() : got[0];
    };
    // The name parts are trimmed before they are joined: " Ann " and "Lee" give "Ann Lee".
    EXPECT_EQ(answerWith(full), (nlohmann::json{{"provider", "apple"}, {"id_token", "id.tok"}, {"authorization_code", "code"},
                                                {"name", "Ann Lee"}, {"email", "ann@example.com"}}));
    // Optional values that are missing or blank leave their keys out of the answer altogether;
    // they are not sent as null or as empty texts.
    EXPECT_EQ(answerWith(Authorization{AppleIDCredential{"user", token("id.tok"), std::nullopt,
                                                         personName({{&P::givenName, " \t"}, {&P::familyName, "\n"}}),
                                                         std::nullopt}}),
              (nlohmann::json{{"provider", "apple"}, {"id_token", "id.tok"}}));
    // A token that isn't UTF-8 counts as missing, and a good authorization code beside it does not
    // rescue the attempt.
    EXPECT_EQ(answerWith(Authorization{AppleIDCredential{"user", token("\xFF"), token("c"), std::nullopt, std::nullopt}}),
              failed("apple", "failed", "Apple returned no identity token"));
    EXPECT_EQ(answerWith(Authorization{PasswordCredential{"user"}}), failed("apple", "failed", "Apple returned no identity token"));

    // Code 1001 is a cancellation and loses its message, 1000 becomes "unavailable", and 1004 is a
    // plain failure. The numbers count only within this domain: 1001 from another one is a failure
    // as well.
    const std::string domain(AuthorizationError::domain);
    const nlohmann::json cancelled = {{"provider", "apple"}, {"error", "cancelled"}};
    EXPECT_EQ(answerWith(PlatformError{domain, 1001, "Cancelled."}), cancelled);
    EXPECT_EQ(answerWith(PlatformError{domain, 1000, "Unknown."}), failed("apple", "unavailable", "Unknown."));
    EXPECT_EQ(answerWith(PlatformError{domain, 1004, "Failed."}), failed("apple", "failed", "Failed."));
    EXPECT_EQ(answerWith(PlatformError{"OtherDomain", 1001, "Other."}), failed("apple", "failed", "Other."));
}

// The default style keeps the given and the family name and drops prefix, middle name and suffix.
// A nickname stands in when it is all there is. Names in Han characters are put family name first
// and without a space, so the order depends on the script of the text.
TEST_F(NativeAuthTest, PersonNamesInTheDefaultStyle) {
    const std::pair<PersonNameComponents, std::string> cases[] = {
        {personName({{&P::namePrefix, "Dr."}, {&P::givenName, "Ann"}, {&P::middleName, "B."}, {&P::familyName, "Lee"}, {&P::nameSuffix, "Jr."}}), "Ann Lee"},
        {personName({{&P::givenName, "Ann"}}), "Ann"},
        {personName({{&P::familyName, "Lee"}}), "Lee"},
        {personName({{&P::nickname, "Annie"}}), "Annie"},
        {personName({{&P::givenName, "\xE5\xA4\xAA\xE9\x83\x8E"}, {&P::familyName, "\xE5\xB1\xB1\xE7\x94\xB0"}}), "\xE5\xB1\xB1\xE7\x94\xB0\xE5\xA4\xAA\xE9\x83\x8E"},
        {personName({}), ""},
    };
    for (const auto& [name, formatted] : cases) EXPECT_EQ(formattedPersonName(name), formatted);
}

}  // namespace
}  // namespace norv
