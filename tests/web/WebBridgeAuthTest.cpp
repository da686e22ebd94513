// The bridge's side of sign-in: the broker's answer reaches the page's `onAuth` only for the
// document that asked and only while its page may still sign in.
#include "web/WebBridgeFixture.h"

namespace norv {
namespace {

using Lines = std::vector<std::string>;

// Each test starts an attempt with startGoogle, as a page message, and then finishes it by hand
// with signInWith. The helpers use the fixture's own session, HTTP and queue fakes, so they still
// work once the bridge is destroyed.
class WebBridgeAuthTest : public WebBridgeFixture {
protected:
    // The base fixture has already built nativeAuth and the bridge when this runs, so the client
    // ID reaches them only through the bundle object they share.
    WebBridgeAuthTest() { rig.bundle->setInfoString(NativeAuth::googleClientIDKey, "9-z.apps.googleusercontent.com"); }

    void startGoogle() {
        native("auth", {{"action", "start"}, {"provider", "google"}, {"nonce", "0123456789abcdef"}});
    }
    // Completes the waiting Google session with a code and answers the token exchange.
    void signInWith(const std::string& tokenBody, int status = 200) {
        auto session = authSessions->last();
        ASSERT_TRUE(session);
        std::string state;
        // The callback has to return the state this attempt put in its own URL, so it is read back
        // from there.
        for (const QueryItem& item : session->url.queryItems()) {
            if (item.name == "state") state = item.value.value_or("");
        }
        session->complete(session->callbackURLScheme + ":/oauth2redirect?state=" + state + "&code=c");
        // The first drain handles the callback and sends the token request; only then is there a
        // task to answer. The second drain delivers that answer.
        rig.queue->runUntilIdle();
        ASSERT_TRUE(http->lastTask());
        http->lastTask()->respond(status, tokenBody);
        rig.queue->runUntilIdle();
    }
    // Goes through takeScripts, so it empties the record: scripts of other callbacks are
    // discarded, and a second call sees only what came later.
    std::vector<nlohmann::json> authCalls() {
        std::vector<nlohmann::json> calls;
        for (const std::string& script : takeScripts()) {
            if (script.starts_with("window.norv?.onAuth?.(")) calls.push_back(argumentOf(script, "onAuth"));
        }
        return calls;
    }
    const nlohmann::json refusal = {{"provider", "google"}, {"error", "unavailable"}, {"message", "this page may not sign in"}};
};

TEST_F(WebBridgeAuthTest, TheTokenReachesTheReadyPageThroughTheJsonEncoder) {
    ready();
    // Drops the scripts that "ready" itself produced, so that the count of one below covers the
    // sign-in alone.
    takeScripts();
    startGoogle();
    // The JSON escape decodes to a real U+2028 character. The expected script has it escaped again
    // and the slash of the closing tag escaped too, so the token stays inside its string literal.
    signInWith(R"({"id_token":"tok\u2028</script>\"x"})");
    const std::vector<std::string> scripts = view->evaluatedScripts();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0], "window.norv?.onAuth?.({\"id_token\":\"tok\\u2028<\\/script>\\\"x\",\"provider\":\"google\"});");
    EXPECT_EQ(bridgeLines(), (Lines{"[bridge] page ready", "[bridge] auth start google", "[bridge] auth google: token"}));
}

TEST_F(WebBridgeAuthTest, AnAnswerForAnEarlierDocumentOrAPageNotReadyIsDropped) {
    ready();
    startGoogle();
    bridge->setDocumentGeneration(bridge->documentGeneration() + 1);  // the page navigated
    takeScripts();
    signInWith(R"({"id_token":"tok"})");
    EXPECT_TRUE(authCalls().empty());
    // Unlike a call passed to evaluate, an answer that cannot be delivered is not queued for the
    // next document.
    EXPECT_TRUE(bridge->pending().empty());
    EXPECT_EQ(bridgeLines().back(), "[bridge] auth google: token");

    startGoogle();
    // The second attempt belongs to the current document, so here the readiness flag alone causes
    // the drop. A failed exchange is dropped just as a token is, and both are still logged.
    bridge->setPageReady(false);
    signInWith(R"({"error":"invalid_grant"})", 400);
    EXPECT_TRUE(bridge->pending().empty());
    EXPECT_EQ(bridgeLines().back(), "[bridge] auth google: failed");
}

TEST_F(WebBridgeAuthTest, APageThatMovedToAHostThatMayNotSignInGetsTheRefusal) {
    ready();
    startGoogle();
    // Only the web view's URL changes, after the start was accepted. The right to sign in is
    // therefore checked again when the answer arrives, and the refusal replaces the token.
    show("https://other." + stagingDomain + "/elsewhere");
    takeScripts();
    signInWith(R"({"id_token":"tok"})");
    EXPECT_EQ(authCalls(), std::vector<nlohmann::json>{refusal});
}

TEST_F(WebBridgeAuthTest, ASecondStartAnswersTheFirstAsReplaced) {
    ready();
    startGoogle();
    // Even a start that fails on its nonce replaces the waiting Google attempt. The page hears of
    // the cancellation first and the bad nonce second.
    native("auth", {{"action", "start"}, {"provider", "apple"}, {"nonce", "short"}});
    rig.queue->runUntilIdle();
    EXPECT_EQ(authCalls(), (std::vector<nlohmann::json>{
                               {{"provider", "google"}, {"error", "cancelled"}, {"message", "replaced by a newer attempt"}},
                               {{"provider", "apple"}, {"error", "failed"}, {"message", "bad nonce"}}}));
    EXPECT_EQ(bridgeLines(), (Lines{"[bridge] page ready", "[bridge] auth start google", "[bridge] auth start apple",
                                    "[bridge] auth google: cancelled", "[bridge] auth apple: failed"}));
}

TEST_F(WebBridgeAuthTest, TheAnswerIsLoggedEvenWhenTheBridgeHasGone) {
    ready();
    startGoogle();
    // The fixture still holds nativeAuth, so the attempt runs to its end; its log line must not
    // depend on the bridge being alive.
    bridge.reset();
    signInWith(R"({"id_token":"tok"})");
    EXPECT_EQ(rig.log->lines().back(), "[bridge] auth google: token");
}

}  // namespace
}  // namespace norv
