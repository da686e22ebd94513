// Apple web sign-in end to end against a stand-in web application server (its providers answer
// and its redirect address, which takes Apple's form post and sends the window on with the
// outcome in the fragment) and a stand-in authorization page. The window and web view are the
// port doubles: the test plays the engine, loading each address the view allows from the
// stand-ins, with Apple's host mapped to the stand-in page.
#include <mutex>

#include "adapters/linux/signin/SignInRig.h"

namespace norv {
namespace {

using Policy = NavigationActionPolicy;

class AppleSignInEndToEndTest : public SignInRig {
protected:
    static constexpr std::string_view appleOrigin = "https://appleid.apple.com";

    AppleSignInEndToEndTest() {
        wire({});
        auth->origin = [this] { return Url::parse(webApp.url("/")); };
    }

    // The web application's server.
    LoopbackHttpServer::Response serveWebApp(const LoopbackHttpServer::Request& request) {
        std::lock_guard lock(mutex);
        if (request.method == "GET" && request.target == "/api/auth/providers") {
            return LoopbackHttpServer::Response::text(
                200, nlohmann::json{{"apple", {{"enabled", true}, {"servicesId", "example.norv.web"}, {"redirectUri", redirectUri}}}}.dump());
        }
        if (request.method == "POST" && request.target == "/api/auth/apple/callback") {
            postedForm = request.body;
            return LoopbackHttpServer::Response::redirect(303, "/signed-in#" + request.body);
        }
        return LoopbackHttpServer::Response::text(404, "not found");
    }

    // Apple's page: answers with the form its script would post to the redirect address.
    LoopbackHttpServer::Response serveApple(const LoopbackHttpServer::Request& request) {
        std::lock_guard lock(mutex);
        const Url url = *Url::parse("http://h" + request.target);
        std::string state;
        for (const QueryItem& item : url.queryItems()) {
            if (item.name == "state") state = item.value.value_or("");
            if (item.name == "redirect_uri") postTo = item.value.value_or("");
            if (item.name == "nonce") nonceSent = item.value.value_or("");
        }
        return LoopbackHttpServer::Response::text(200, appleAnswer(state));
    }

    // Plays the engine: loads the page the view was asked to load from Apple's stand-in, posts its
    // form to the redirect address after the view allows it, and follows the server's redirect
    // as a navigation. Returns the decisions taken.
    std::vector<Policy> playAppleSignIn() {
        std::vector<Policy> decisions;
        auto web = webViews->last();
        if (!web || web->loads().empty()) return decisions;
        const std::string authorize = web->loads().back().url.absoluteString();
        decisions.push_back(navigate(*web, authorize).value_or(Policy::cancel));
        if (decisions.back() != Policy::allow || !authorize.starts_with(appleOrigin)) return decisions;
        const BrowserLoad page = browserLoad(apple.url("") + authorize.substr(appleOrigin.size()));
        decisions.push_back(navigate(*web, postTo).value_or(Policy::cancel));
        if (decisions.back() != Policy::allow) return decisions;
        const BrowserLoad posted = browserLoad(postTo, page.body);
        if (!posted.location) return decisions;
        decisions.push_back(navigate(*web, *posted.location).value_or(Policy::cancel));
        return decisions;
    }
    static std::optional<Policy> navigate(FakeWebView& web, const std::string& target) {
        WebNavigationAction action;
        action.request = HttpRequest(*Url::parse(target));
        action.targetFrame = WebViewFrameInfo{true, ""};
        return web.decideAction(action);
    }
    bool windowOpen() const { return webViews->last() && !webViews->last()->loads().empty(); }

    std::mutex mutex;
    std::function<std::string(const std::string& state)> appleAnswer;
    std::string redirectUri;
    std::string postTo;
    std::string postedForm;
    std::string nonceSent;
    LoopbackHttpServer webApp{[this](const LoopbackHttpServer::Request& r) { return serveWebApp(r); }};
    LoopbackHttpServer apple{[this](const LoopbackHttpServer::Request& r) { return serveApple(r); }};
};

TEST_F(AppleSignInEndToEndTest, SuccessWithNameAndEmail) {
    redirectUri = webApp.url("/api/auth/apple/callback");
    appleAnswer = [](const std::string& state) {
        return "state=" + state + "&code=c-123&id_token=eyJ.apple.sig&user=" +
               "%7B%22name%22%3A%7B%22firstName%22%3A%22Ann%22%2C%22lastName%22%3A%22Lee%22%7D%2C%22email%22%3A%22ann%40example.com%22%7D";
    };
    signIn("apple", "nonce-of-the-page-0123");
    ASSERT_TRUE(runUntil([this] { return windowOpen(); }));
    EXPECT_EQ(playAppleSignIn(), (std::vector<Policy>{Policy::allow, Policy::allow, Policy::cancel}));
    EXPECT_EQ(runUntilAnswered(), (nlohmann::json{{"provider", "apple"}, {"id_token", "eyJ.apple.sig"}, {"authorization_code", "c-123"},
                                                  {"name", "Ann Lee"}, {"email", "ann@example.com"}}));
    EXPECT_EQ(nonceSent, NativeAuth::sha256Hex("nonce-of-the-page-0123"));
    EXPECT_FALSE(windows->made().back()->isVisible());
    EXPECT_EQ(log->linesStartingWith("[bridge] auth"),
              (std::vector<std::string>{"[bridge] auth start apple", "[bridge] auth apple: token"}));
}

TEST_F(AppleSignInEndToEndTest, OutcomesThatFail) {
    redirectUri = webApp.url("/api/auth/apple/callback");
    const std::pair<std::function<std::string(const std::string&)>, nlohmann::json> cases[] = {
        {[](const std::string&) { return std::string("state=forged&id_token=eyJ.apple.sig"); },
         {{"provider", "apple"}, {"error", "failed"}, {"message", "state mismatch"}}},
        {[](const std::string& state) { return "state=" + state + "&error=user_cancelled_authorize"; },
         {{"provider", "apple"}, {"error", "cancelled"}, {"message", "user_cancelled_authorize"}}},
    };
    for (const auto& [answer, expected] : cases) {
        appleAnswer = answer;
        view->clearEvaluatedScripts();
        signIn("apple");
        ASSERT_TRUE(runUntil([this] { return windowOpen() && windows->made().back()->isVisible(); }));
        playAppleSignIn();
        EXPECT_EQ(runUntilAnswered(), expected);
    }
}

TEST_F(AppleSignInEndToEndTest, TheUserClosesTheWindow) {
    redirectUri = webApp.url("/api/auth/apple/callback");
    signIn("apple");
    ASSERT_TRUE(runUntil([this] { return windowOpen(); }));
    windows->made().back()->close();
    EXPECT_EQ(runUntilAnswered(), (nlohmann::json{{"provider", "apple"}, {"error", "cancelled"}, {"message", "the window was closed"}}));
}

TEST_F(AppleSignInEndToEndTest, ARedirectAddressOnAnotherOriginIsRefused) {
    redirectUri = apple.url("/api/auth/apple/callback");  // another port of 127.0.0.1
    signIn("apple");
    EXPECT_EQ(runUntilAnswered(), (nlohmann::json{{"provider", "apple"}, {"error", "unavailable"},
                                                  {"message", "Apple sign-in is not set up on this server"}}));
    EXPECT_TRUE(windows->made().empty());
}

}  // namespace
}  // namespace norv
