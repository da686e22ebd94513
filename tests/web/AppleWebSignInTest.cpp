// Apple web sign-in: the providers answer, the window, the authorization page's address, the
// navigation policy and the outcome handed back in the fragment, each delivered once.
#include "web/NativeAuthFixture.h"

namespace norv {
namespace {

using Answers = std::vector<nlohmann::json>;
using Policy = NavigationActionPolicy;

const std::string providersBody =
    R"({"apple":{"enabled":true,"servicesId":"example.norv.web","redirectUri":"https://app.norv.example/api/auth/apple/callback"}})";

class AppleWebSignInTest : public NativeAuthFixture {
protected:
    // EXPECT_TRUE records a failure but lets the test run on, so a text that does not parse still
    // has to yield a Url. The argument of value_or is evaluated on each call, so "x:" itself must
    // parse even when `text` did.
    static Url url(const std::string& text) {
        std::optional<Url> parsed = Url::parse(text);
        EXPECT_TRUE(parsed) << text;
        return parsed.value_or(*Url::parse("x:"));
    }
    // Starts an "apple" attempt and answers its providers request; the sign-in window made, if any.
    std::shared_ptr<FakeWindow> openWindow(int status = 200, const std::string& body = providersBody) {
        // Both counts are taken before the attempt starts, so the helper can be called several
        // times in one test. Without the window count, a call that makes no window would hand back
        // the window of an earlier attempt instead of null.
        const std::size_t before = http->tasks().size();
        const std::size_t windowsBefore = windows->made().size();
        start("apple");
        EXPECT_EQ(http->tasks().size(), before + 1);
        http->lastTask()->respond(status, body);
        // The queue has to run before the windows are counted, because work that the answer leaves
        // on it would otherwise still be waiting.
        queue->runUntilIdle();
        return windows->made().size() > windowsBefore ? windows->made().back() : nullptr;
    }
    // The view made last: after a second openWindow() this is the newer attempt's view, so a test
    // that needs the older one must keep its own pointer.
    std::shared_ptr<FakeWebView> webView() const { return webViews->last(); }
    // A navigation of the sign-in view: of the main frame, a sub-frame, or a new-window request.
    std::optional<Policy> navigate(const std::string& target, bool mainFrame = true, bool newWindow = false) {
        WebNavigationAction action;
        action.request = HttpRequest(url(target));
        // A request without a target frame is how WebKit announces a new window, so with
        // `newWindow` set the frame stays empty and `mainFrame` has no effect.
        if (!newWindow) action.targetFrame = WebViewFrameInfo{mainFrame, ""};
        return webView()->decideAction(action);
    }
    // Read from the live attempt, so a fragment has to be built before the outcome is delivered;
    // afterwards appleWeb() is empty and this gives "".
    std::string state() const { return auth->appleWeb() ? auth->appleWeb()->state() : ""; }
    std::string outcome(const std::string& fragment) const { return "https://app.norv.example/signed-in#" + fragment; }
    static nlohmann::json failure(const std::string& error, const std::string& message) {
        return failed("apple", error, message);
    }
    const std::string notSetUp = "Apple sign-in is not set up on this server";
};

TEST_F(AppleWebSignInTest, ReadsTheProvidersAnswerStrictly) {
    const Url origin = url("https://App.norv.example/");
    // The "other" member before "apple" shows that unrelated providers in the answer do no harm.
    const auto body = [](const std::string& apple) { return R"({"other":1,"apple":)" + apple + "}"; };
    // The first case passes although scheme and host differ from `origin` in letter case. The
    // number 1 does not count as true for "enabled", an empty services identifier counts as
    // missing, and the redirect address must share the origin: another host, http instead of
    // https, or a written-out :443 makes the answer unusable.
    const std::pair<std::string, bool> cases[] = {
        {body(R"({"enabled":true,"servicesId":"s","redirectUri":"HTTPS://app.NORV.example/cb"})"), true},
        {body(R"({"enabled":false,"servicesId":"s","redirectUri":"https://app.norv.example/cb"})"), false},
        {body(R"({"enabled":1,"servicesId":"s","redirectUri":"https://app.norv.example/cb"})"), false},
        {body(R"({"enabled":true,"servicesId":"","redirectUri":"https://app.norv.example/cb"})"), false},
        {body(R"({"enabled":true,"redirectUri":"https://app.norv.example/cb"})"), false},
        {body(R"({"enabled":true,"servicesId":"s","redirectUri":"https://evil.example/cb"})"), false},
        {body(R"({"enabled":true,"servicesId":"s","redirectUri":"http://app.norv.example/cb"})"), false},
        {body(R"({"enabled":true,"servicesId":"s","redirectUri":"https://app.norv.example:443/cb"})"), false},
        {body(R"({"enabled":true,"servicesId":"s","redirectUri":"not a url"})"), false},
        {body(R"({"enabled":true,"servicesId":"s"})"), false},
        {body("[]"), false},
        {"[1]", false},
        {"", false},
        {"{\"apple\":", false},
    };
    for (const auto& [text, usable] : cases) {
        SCOPED_TRACE(text);
        std::optional<AppleWebSignIn::Config> config =
            AppleWebSignIn::config(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), origin);
        EXPECT_EQ(config.has_value(), usable);
        // EXPECT_EQ does not stop the test, so a missing config must not be dereferenced here.
        if (config) {
            EXPECT_EQ(config->servicesId, "s");
        }
    }
}

TEST_F(AppleWebSignInTest, SameOriginComparesSchemeAndHostInLowerCaseAndPortsAsWritten) {
    const std::tuple<std::string, std::string, bool> cases[] = {
        {"https://a.example/x", "HTTPS://A.EXAMPLE/y?q#f", true},
        {"https://a.example/", "https://a.example:443/", false},
        {"https://a.example:8443/", "https://a.example:8443/z", true},
        {"https://a.example/", "http://a.example/", false},
        {"https://a.example/", "https://b.example/", false},
        {"/relative", "/other", true},
        {"/relative", "https://a.example/", false},
    };
    for (const auto& [a, b, same] : cases) {
        EXPECT_EQ(AppleWebSignIn::sameOrigin(url(a), url(b)), same) << a << " " << b;
    }
}

TEST_F(AppleWebSignInTest, FormDecodesPlusAndEscapesAndKeepsTheFirstOccurrence) {
    using Fields = std::map<std::string, std::string>;
    // The plus becomes a space before the escapes are decoded: "x+y" gives "x y", but "%2B" stays
    // a plus. The empty piece in "&&" adds no field. A malformed escape (%zz) or bytes that are
    // not UTF-8 (%FF) turn the whole name or value into an empty text, and "k=a=b" is split at its
    // first equals sign.
    const std::pair<std::string, Fields> cases[] = {
        {"a=1&&b=x+y&a=2", {{"a", "1"}, {"b", "x y"}}},
        {"p=%2B&q=%zz&%zz=v&flag", {{"p", "+"}, {"q", ""}, {"", "v"}, {"flag", ""}}},
        {"e=%C3%A9&bad=%FF&k=a=b", {{"e", "\xC3\xA9"}, {"bad", ""}, {"k", "a=b"}}},
        {"", {}},
    };
    for (const auto& [text, fields] : cases) EXPECT_EQ(AppleWebSignIn::form(text), fields) << text;
}

TEST_F(AppleWebSignInTest, InterpretsTheOutcomeStateFirst) {
    const std::string hundred(100, 'x');
    const std::string user = "%7B%22name%22%3A%7B%22firstName%22%3A%22%20Ann%20%22%2C%22lastName%22%3A%22%22%7D%2C"
                             "%22email%22%3A%22ann%40example.com%22%7D";
    // A wrong or missing state outranks everything, even an error from Apple. As the first
    // occurrence counts, S then T passes while T then S fails. After the state an error outranks a
    // token, and its spelling matters: access_denied is a cancellation, "Cancelled" a failure. An
    // empty id_token counts as none; an empty code, an unreadable user or an empty email is just
    // left out. "S+" decodes to "S " and so does not match.
    const std::pair<std::string, nlohmann::json> cases[] = {
        {"state=S&id_token=t&code=c&user=" + user,
         {{"provider", "apple"}, {"id_token", "t"}, {"authorization_code", "c"}, {"name", "Ann"}, {"email", "ann@example.com"}}},
        {"state=S&state=T&id_token=t", {{"provider", "apple"}, {"id_token", "t"}}},
        {"state=T&state=S&id_token=t", failure("failed", "state mismatch")},
        {"id_token=t", failure("failed", "state mismatch")},
        {"state=T&error=user_cancelled_authorize", failure("failed", "state mismatch")},
        {"state=S&error=user_cancelled_authorize&id_token=t", failure("cancelled", "user_cancelled_authorize")},
        {"state=S&error=access_denied", failure("cancelled", "access_denied")},
        {"state=S&error=Cancelled", failure("failed", "Cancelled")},
        {"state=S&error=invalid_request", failure("failed", "invalid_request")},
        {"state=S&error=" + hundred, failure("failed", std::string(64, 'x'))},
        {"state=S&error=" + std::string(70, 'e') + "%CC%81", failure("failed", [] {
             // The combining accent (%CC%81) belongs to the 70th letter, beyond the cut, so 64
             // plain letters remain.
             std::string s; for (int i = 0; i < 64; ++i) s += "e"; return s; }())},
        {"state=S&id_token=", failure("failed", "no token")},
        {"state=S&code=c", failure("failed", "no token")},
        {"state=S&id_token=t&code=&user=not%20json", {{"provider", "apple"}, {"id_token", "t"}}},
        {"state=S&id_token=t&user=%7B%22name%22%3A%22Ann%22%2C%22email%22%3A%22%22%7D", {{"provider", "apple"}, {"id_token", "t"}}},
        {"state=S&id_token=t&user=%7B%22name%22%3A%7B%22firstName%22%3A%22%5Cn%22%2C%22lastName%22%3A5%7D%7D",
         {{"provider", "apple"}, {"id_token", "t"}, {"name", "\n"}}},
        {"state=S+&id_token=t", failure("failed", "state mismatch")},
    };
    for (const auto& [fragment, expected] : cases) {
        EXPECT_EQ(AppleWebSignIn::interpret(url("https://app.norv.example/done#" + fragment), "S"), expected) << fragment;
    }
    // An address without a fragment, like no address at all, carries no state and ends as a
    // mismatch.
    EXPECT_EQ(AppleWebSignIn::interpret(url("https://app.norv.example/done"), "S"), failure("failed", "state mismatch"));
    EXPECT_EQ(AppleWebSignIn::interpret(std::nullopt, "S"), failure("failed", "state mismatch"));
    // A 70-character error of accented letters is cut after 64 characters, not 64 bytes.
    std::string accented;
    // Each letter takes two bytes, so the expected text is 128 bytes long; a cut after 64 bytes
    // would keep just 32 letters.
    for (int i = 0; i < 70; ++i) accented += "%C3%A9";
    std::string cut;
    for (int i = 0; i < 64; ++i) cut += "\xC3\xA9";
    EXPECT_EQ(AppleWebSignIn::interpret(url("https://h/#state=S&error=" + accented), "S"), failure("failed", cut));
}

TEST_F(AppleWebSignInTest, ProvidersRequestFailures) {
    // Without an origin there is no server to ask, so the attempt fails before a request is made.
    origin.reset();
    start("apple");
    EXPECT_EQ(takeAnswers(), Answers{failure("unavailable", "no environment")});
    EXPECT_TRUE(http->tasks().empty());

    // The path and query of the page must not reach the request: /some/page?x=1 is replaced by
    // /api/auth/providers.
    origin = Url::parse("https://app.norv.example/some/page?x=1");
    start("apple");
    ASSERT_EQ(http->tasks().size(), 1u);
    const HttpRequest& request = http->lastTask()->request();
    EXPECT_EQ(request.url.absoluteString(), "https://app.norv.example/api/auth/providers");
    EXPECT_EQ(request.httpMethod, "GET");
    EXPECT_EQ(request.timeoutInterval, Seconds(15));
    EXPECT_TRUE(request.allHTTPHeaderFields.empty());
    // The answer carries the error's number, not its description "offline".
    http->lastTask()->fail(HttpError::make(HttpError::notConnectedToInternet, "offline"));
    EXPECT_EQ(takeAnswers(), Answers{failure("failed", "no network (-1009)")});

    // The first pair has a body that is usable with status 200, which shows that the status alone
    // can refuse it.
    const std::pair<int, std::string> unusable[] = {{404, providersBody}, {200, ""}, {500, "oops"}};
    for (const auto& [status, body] : unusable) {
        openWindow(status, body);
        EXPECT_EQ(takeAnswers(), Answers{failure("unavailable", notSetUp)});
    }
    EXPECT_TRUE(windows->made().empty());
}

TEST_F(AppleWebSignInTest, OpensTheWindowCentredOnTheParentAndLoadsTheAuthorizationPage) {
    auto parent = windows->add("main");
    // The parent covers x 100 to 1300 and y 200 to 1000, so its centre is (700, 600).
    parent->setFrameOrigin({100, 200});
    parent->setContentSize({1200, 800});
    // The callback refers to the local `parent`, so it must not be asked after this test's body
    // has ended; the second half replaces it with one that captures nothing.
    auth->anchor = [&] { return parent; };
    auto window = openWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->creation());
    EXPECT_EQ(window->creation()->contentRect, (Rect{{0, 0}, {520, 720}}));
    EXPECT_EQ(window->creation()->style, (WindowStyleMask{.titled = true, .closable = true, .miniaturizable = false, .resizable = true}));
    EXPECT_FALSE(window->creation()->defer);
    EXPECT_EQ(window->title(), "Sign in with Apple");
    // AppKit can release a window when it closes, which would take away a reference its owner
    // still counts on.
    EXPECT_FALSE(window->releasedWhenClosed());
    EXPECT_EQ(window->tabbingMode(), WindowTabbingMode::disallowed);
    EXPECT_EQ(window->contentMinSize(), (Size{380, 520}));
    EXPECT_EQ(window->contentView(), webView());
    // Half the new window's 520 by 720 is taken from the parent's centre: 700 - 260 = 440 and 600
    // - 360 = 240.
    EXPECT_EQ(window->frame().origin, (Point{100 + 600 - 260, 200 + 400 - 360}));
    EXPECT_FALSE(window->isCentred());
    EXPECT_TRUE(window->isVisible());
    // The sign-in object is the delegate of both the window and the view, so closing, navigation
    // and new-window requests all arrive at the same object.
    EXPECT_EQ(window->delegate(), auth->appleWeb());
    ASSERT_TRUE(webView()->configuration());
    EXPECT_EQ(webView()->configuration()->websiteDataStore, WebsiteDataStore::defaultPersistent);
    EXPECT_EQ(webView()->navigationDelegate(), auth->appleWeb());
    EXPECT_EQ(webView()->uiDelegate(), auth->appleWeb());
    ASSERT_EQ(webView()->loads().size(), 1u);
    EXPECT_EQ(webView()->loads()[0].timeoutInterval, Seconds(60));
    // Spaces are written as %20 rather than a plus, and the redirect address is escaped whole.
    // Apple gets the SHA-256 of the nonce in hexadecimal, never the nonce itself. The state is
    // compared again when the outcome comes back.
    EXPECT_EQ(webView()->loads()[0].url.absoluteString(),
              "https://appleid.apple.com/auth/authorize?client_id=example.norv.web"
              "&redirect_uri=https%3A%2F%2Fapp.norv.example%2Fapi%2Fauth%2Fapple%2Fcallback"
              "&response_type=code%20id_token&response_mode=form_post&scope=name%20email&state=" +
                  state() + "&nonce=" + NativeAuth::sha256Hex(nonce));
    EXPECT_EQ(state().size(), 22u);

    // Without a parent it is centred on the screen.
    auth->anchor = [] { return std::shared_ptr<Window>(); };
    // The first attempt is still open at this point; starting another one replaces it.
    EXPECT_TRUE(openWindow()->isCentred());
}

TEST_F(AppleWebSignInTest, NavigationPolicy) {
    auto window = openWindow();
    ASSERT_TRUE(window);
    // In the main frame, Apple's https hosts (in any letter case), the app's own origin and
    // about:blank load. Other https pages are cancelled and go to the browser; http and mailto
    // addresses are cancelled and go nowhere. The callback with :443 is a foreign page, since
    // ports are compared as written. A sub-frame may load a foreign https page.
    const std::tuple<std::string, bool, bool, Policy, bool> cases[] = {
        // url, main frame, new window, decision, opened in the browser
        {"https://appleid.apple.com/auth/authorize?x", true, false, Policy::allow, false},
        {"https://IDMSA.apple.com/signin", true, false, Policy::allow, false},
        {"https://app.norv.example/api/auth/apple/callback", true, false, Policy::allow, false},
        {"about:blank", true, false, Policy::allow, false},
        {"https://frames.example/widget", false, false, Policy::allow, false},
        {"https://support.example/help", true, false, Policy::cancel, true},
        {"http://appleid.apple.com/", true, false, Policy::cancel, false},
        {"mailto:a@b.example", true, false, Policy::cancel, false},
        {"https://app.norv.example:443/api/auth/apple/callback", true, false, Policy::cancel, true},
    };
    for (const auto& [target, mainFrame, newWindow, policy, opened] : cases) {
        SCOPED_TRACE(target);
        const std::size_t before = workspace->openedURLs().size();
        // The main frame's answer, asked for a frame not known yet, opens nothing.
        WebNavigationAction unknownFrame;
        unknownFrame.targetFrame = WebViewFrameInfo{false, ""};
        unknownFrame.request = HttpRequest(url(target));
        // The sub-frame case is left out because its expected decision is not the main frame's: a
        // foreign https page there would be cancelled.
        if (mainFrame) EXPECT_EQ(auth->appleWeb()->mainFramePolicy(unknownFrame), policy);
        EXPECT_EQ(workspace->openedURLs().size(), before);
        EXPECT_EQ(navigate(target, mainFrame, newWindow), policy);
        EXPECT_EQ(workspace->openedURLs().size(), before + (opened ? 1 : 0));
    }
    // A new-window request opens https pages in the browser and makes no window.
    WebNavigationAction newWindow;
    newWindow.request = HttpRequest(url("https://help.example/"));
    EXPECT_EQ(webView()->requestNewWindow(newWindow), nullptr);
    newWindow.request = HttpRequest(url("ftp://help.example/"));
    EXPECT_EQ(webView()->requestNewWindow(newWindow), nullptr);
    // The https page is still the last one opened, so the ftp request added nothing.
    EXPECT_EQ(workspace->openedURLs().back().absoluteString(), "https://help.example/");
    EXPECT_EQ(windows->made().size(), 1u);
    EXPECT_EQ(webViews->made().size(), 1u);
    EXPECT_TRUE(takeAnswers().empty());
    EXPECT_TRUE(auth->appleWeb());
}

TEST_F(AppleWebSignInTest, TheHandBackIsCancelledAndDeliveredOnceAfterTheWindowHasGone) {
    auto window = openWindow();
    ASSERT_TRUE(window);
    // The owner lets go of the sign-in object once the outcome is delivered, so the test keeps its
    // own pointers for the late events below.
    auto signIn = auth->appleWeb();
    auto view = webView();
    // Only a navigation delivers the outcome: the main frame's answer alone does not.
    WebNavigationAction handBack;
    handBack.request = HttpRequest(url(outcome("state=" + state() + "&id_token=tok&code=c")));
    EXPECT_EQ(signIn->mainFramePolicy(handBack), Policy::cancel);
    EXPECT_FALSE(signIn->done());
    // The navigation is cancelled because the outcome is read from the address's fragment; the
    // page itself need not load.
    EXPECT_EQ(navigate(outcome("state=" + state() + "&id_token=tok&code=c")), Policy::cancel);
    EXPECT_EQ(window->closeCount(), 1);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(view->stopLoadingCount(), 1);
    EXPECT_FALSE(window->delegate());
    EXPECT_FALSE(view->navigationDelegate());
    EXPECT_TRUE(signIn->done());
    // The order matters: the window is closed, the delegates are cleared and done() is true while
    // no answer has gone out yet.
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(takeAnswers(), (Answers{{{"provider", "apple"}, {"id_token", "tok"}, {"authorization_code", "c"}}}));
    EXPECT_FALSE(auth->appleWeb());
    // Late events of the finished object do nothing.
    signIn->windowWillClose(*window);
    signIn->webContentProcessDidTerminate(*view);
    // WebKit expects an answer to each policy question, so a finished object must still call the
    // handler. It cancels even an Apple address that a live attempt would allow.
    std::optional<Policy> late;
    WebNavigationAction action;
    action.request = HttpRequest(url("https://appleid.apple.com/"));
    action.targetFrame = WebViewFrameInfo{true, ""};
    signIn->decidePolicyForNavigationAction(*view, action, [&](Policy p) { late = p; });
    EXPECT_EQ(late, Policy::cancel);
    EXPECT_TRUE(takeAnswers().empty());
}

TEST_F(AppleWebSignInTest, WindowEventsThatEndTheAttempt) {
    struct Case {
        std::function<void(FakeWindow&, FakeWebView&)> event;
        // Empty when the event must leave the attempt running.
        std::optional<nlohmann::json> answer;
    };
    // Cancelling a navigation, as the policy does for foreign pages, makes WebKit report a
    // cancelled load or its error 102 (load interrupted). These two must not end the attempt;
    // other load errors, such as WebKit's 101, do.
    const Case cases[] = {
        {[](FakeWindow& w, FakeWebView&) { w.close(); }, failure("cancelled", "the window was closed")},
        {[](FakeWindow&, FakeWebView& v) { v.terminate(); }, failure("failed", "the sign-in page stopped")},
        {[](FakeWindow&, FakeWebView& v) { v.fail(HttpError::make(-1009, "offline"), false); },
         failure("failed", "Apple's page did not load (NSURLErrorDomain -1009)")},
        {[](FakeWindow&, FakeWebView& v) { v.fail({"WebKitErrorDomain", 101, "x"}); },
         failure("failed", "Apple's page did not load (WebKitErrorDomain 101)")},
        {[](FakeWindow&, FakeWebView& v) { v.fail(HttpError::cancelledError()); }, std::nullopt},
        {[](FakeWindow&, FakeWebView& v) { v.fail({"WebKitErrorDomain", 102, "interrupted"}, false); }, std::nullopt},
    };
    for (const Case& c : cases) {
        auto window = openWindow();
        ASSERT_TRUE(window);
        c.event(*window, *webView());
        if (c.answer) {
            EXPECT_EQ(takeAnswers(), Answers{*c.answer});
            EXPECT_FALSE(auth->appleWeb());
        } else {
            EXPECT_TRUE(takeAnswers().empty());
            EXPECT_TRUE(auth->appleWeb());
            // An unknown provider still replaces the running attempt, so two answers follow: the
            // cancelled Apple attempt and the failed "bogus" one. This also leaves the next round
            // without a live attempt.
            start("bogus");  // ends it
            EXPECT_EQ(takeAnswers().size(), 2u);
            EXPECT_FALSE(window->isVisible());
        }
    }
}

TEST_F(AppleWebSignInTest, CloseIsSilentAndSafeAtAnyTime) {
    // Closed by the owner while the providers request is in flight: the late completion does nothing.
    start("apple");
    // Taken before the replacement, because `auth` no longer leads to this object afterwards.
    auto signIn = auth->appleWeb();
    auto task = http->lastTask();
    start("bogus");
    EXPECT_TRUE(signIn->done());
    task->respond(200, providersBody);
    queue->runUntilIdle();
    EXPECT_TRUE(windows->made().empty());
    // The replaced attempt is answered before the new one fails.
    EXPECT_EQ(takeAnswers(), (Answers{failure("cancelled", "replaced by a newer attempt"),
                                      failed("bogus", "failed", "unknown provider")}));
    // Closing an attempt that is already done, even twice, must bring no further answer; the empty
    // answers at the end of the test cover this too.
    signIn->close();
    signIn->close();

    // A sign-in object that its owner dropped: its events reach nobody.
    auto window = openWindow();
    auto replaced = auth->appleWeb();
    // Anything the object still delivers would be recorded under "stray" and fail the last check.
    replaced->onDone = [this](const nlohmann::json& r) { answers.push_back({{"stray", r}}); };
    replaced->close();
    // Counted before the test closes the window itself, so the one close comes from the sign-in
    // object.
    EXPECT_EQ(window->closeCount(), 1);
    window->close();
    EXPECT_TRUE(takeAnswers().empty());
}

}  // namespace
}  // namespace norv
