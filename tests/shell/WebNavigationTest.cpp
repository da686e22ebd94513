// The web view's navigation and UI delegate answers: what stays in the window, which answers and
// failures become the overlay, the page state at each navigation, an ended content process and
// requests for new windows. Every navigation here may come from a hostile page.
#include "ShellFixture.h"

#include "platform/HttpError.h"

namespace norv {
namespace {

// Plays the part of the web engine against the real controller. A case builds a navigation action
// or response, hands it to the fake web view, and checks the policy that comes back together with
// the side effects: addresses given to the workspace, log lines, loads and the overlay. The window
// is already open when a case starts, so one load, one web view and one window are the baseline
// that the counts below compare with.
class WebNavigationTest : public ShellFixture {
protected:
    // Because the window opens here, a case in this fixture cannot store an environment first; the
    // first load is productionURL.
    WebNavigationTest() { open(); }

    // An empty mainFrame leaves targetFrame unset, the form of a request for a new window; an
    // empty url leaves the request unset. The address must parse, since the result is dereferenced
    // at once, so cases with an unreadable address fill in unparsedURL themselves.
    static WebNavigationAction action(std::optional<std::string> url, std::optional<bool> mainFrame = true) {
        WebNavigationAction navigation;
        if (mainFrame) navigation.targetFrame = WebViewFrameInfo{*mainFrame, ""};
        if (url) navigation.request = HttpRequest(*Url::parse(*url));
        return navigation;
    }
    // An empty status is an answer without an HTTP code. An empty url makes the controller find
    // another address for its message.
    static WebNavigationResponse response(bool mainFrame, std::optional<int> status,
                                          std::optional<std::string> url = "https://app.example.test/") {
        WebNavigationResponse answer;
        answer.isForMainFrame = mainFrame;
        answer.httpStatusCode = status;
        if (url) answer.url = Url::parse(*url);
        return answer;
    }
    // The list grows through the whole case and is never cleared, so an expected list holds each
    // address opened since the start, in order.
    Strings opened() const {
        Strings urls;
        for (const auto& url : rig.workspace->openedURLs()) urls.push_back(url.absoluteString());
        return urls;
    }
};

TEST_F(WebNavigationTest, OnlyTheMainFramesOutsidePagesLeaveTheWindowForTheBrowser) {
    // The whole log is compared below, so anything written while the window opened has to go
    // first.
    rig.log->clear();
    struct Case {
        std::optional<std::string> url;
        std::optional<bool> mainFrame;  // none: no target frame
        NavigationActionPolicy decision;
    };
    const std::string outside = "https://elsewhere.example.org/page?q=1";
    // The same outside address appears three times, and only the frame changes the answer: an
    // inner frame keeps it, while the main frame and a missing frame cancel it.
    const Case cases[] = {
        {outside, false, NavigationActionPolicy::allow},                   // an inner frame shows any host
        {std::nullopt, true, NavigationActionPolicy::allow},               // no URL
        {productionURL + "account", true, NavigationActionPolicy::allow},  // in the window
        {"about:blank", true, NavigationActionPolicy::allow},
        {outside, true, NavigationActionPolicy::cancel},
        {outside, std::nullopt, NavigationActionPolicy::cancel},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(webView().decideAction(action(c.url, c.mainFrame)), c.decision) << c.url.value_or("(none)");
    }
    // Two of the six cases are cancelled, and each one opens the address once during the decision
    // itself, hence the same entry twice.
    EXPECT_EQ(opened(), (Strings{outside, outside}));
    EXPECT_EQ(rig.log->lines(), (Strings{"[shell] opening outside the app: " + outside,
                                         "[shell] opening outside the app: " + outside}));
    EXPECT_EQ(webView().loads().size(), 1u) << "the web view stays on its page";
}

TEST_F(WebNavigationTest, APageCannotHandTheDesktopAnythingButWebAndMailLinks) {
    rig.log->clear();
    for (std::string url : {"file:///etc/passwd", "ssh://host.example.org/", "x-norv-internal:run", "smb://share/x"}) {
        EXPECT_EQ(webView().decideAction(action(url)), NavigationActionPolicy::cancel) << url;
    }
    // These two are cancelled just like the four above, so the policy alone cannot tell a refused
    // link from one handed to the desktop; the workspace list and the log wording do.
    EXPECT_EQ(webView().decideAction(action("mailto:support@example.org")), NavigationActionPolicy::cancel);
    EXPECT_EQ(webView().decideAction(action("http://elsewhere.example.org/")), NavigationActionPolicy::cancel);
    EXPECT_EQ(opened(), (Strings{"mailto:support@example.org", "http://elsewhere.example.org/"}));
    EXPECT_EQ(rig.log->lines(), (Strings{"[shell] not opening outside the app: file:///etc/passwd",
                                         "[shell] not opening outside the app: ssh://host.example.org/",
                                         "[shell] not opening outside the app: x-norv-internal:run",
                                         "[shell] not opening outside the app: smb://share/x",
                                         "[shell] opening outside the app: mailto:support@example.org",
                                         "[shell] opening outside the app: http://elsewhere.example.org/"}));
}

TEST_F(WebNavigationTest, AMainFrameURLThatDoesNotParseNeverStaysInTheWindow) {
    rig.log->clear();
    WebNavigationAction navigation;
    navigation.targetFrame = WebViewFrameInfo{true, ""};
    // Only unparsedURL is set, which must not be taken for the allowed case of no URL at all. The
    // line feed would split the log entry and make its second half look like a separate shell
    // line; it is expected as %0A, so the entry stays whole.
    navigation.unparsedURL = "https://evil.example.org/a|b\n[shell] forged";
    EXPECT_EQ(webView().decideAction(navigation), NavigationActionPolicy::cancel);
    EXPECT_TRUE(opened().empty());
    EXPECT_EQ(rig.log->lines(), Strings{"[shell] not opening outside the app: https://evil.example.org/a|b%0A[shell] forged"});

    // In an inner frame it is allowed like any other inner navigation, and a new window is not
    // loaded from it.
    navigation.targetFrame = WebViewFrameInfo{false, ""};
    EXPECT_EQ(webView().decideAction(navigation), NavigationActionPolicy::allow);
    navigation.targetFrame.reset();
    EXPECT_EQ(webView().requestNewWindow(navigation), nullptr);
    EXPECT_EQ(webView().loads().size(), 1u);
}

// Asked by an engine for a navigation of a frame it does not know yet: the main frame's answer,
// whatever frame the action names, and nothing opened or logged.
TEST_F(WebNavigationTest, TheMainFramesAnswerIsGivenWithoutOpeningOrLoggingAnything) {
    rig.log->clear();
    WebNavigationAction unreadable;
    unreadable.targetFrame = WebViewFrameInfo{false, ""};
    unreadable.unparsedURL = "https://evil.example.org/a|b";
    // Nearly all of these name an inner frame, where decideAction would allow even the outside
    // address. A cancel here therefore shows that the frame in the action was ignored.
    const std::pair<WebNavigationAction, NavigationActionPolicy> cases[] = {
        {action("https://elsewhere.example.org/", false), NavigationActionPolicy::cancel},
        {action("https://elsewhere.example.org/", true), NavigationActionPolicy::cancel},
        {action("mailto:a@b.example", false), NavigationActionPolicy::cancel},
        {action(productionURL + "account", false), NavigationActionPolicy::allow},
        {action("about:blank", false), NavigationActionPolicy::allow},
        {action(std::nullopt, false), NavigationActionPolicy::allow},
        {unreadable, NavigationActionPolicy::cancel},
    };
    for (const auto& [navigation, policy] : cases) {
        EXPECT_EQ(controller->mainFramePolicy(navigation), policy)
            << (navigation.request ? navigation.request->url.absoluteString() : navigation.unparsedURL.value_or(""));
    }
    // The mailto link would reach the workspace through decideAction; asking for the policy alone
    // must leave both records empty.
    EXPECT_TRUE(opened().empty());
    EXPECT_TRUE(rig.log->lines().empty());
}

TEST_F(WebNavigationTest, AMainFrameHttpErrorIsCancelledAndShownAfterTheDecision) {
    struct Case {
        WebNavigationResponse answer;
        NavigationResponsePolicy decision;
    };
    // An error needs both the main frame and an error status: 404 in an inner frame passes, and so
    // does a main frame answer with no status. 399 checks the upper edge of what is still allowed.
    const Case allowed[] = {
        {response(false, 404), NavigationResponsePolicy::allow},
        {response(true, std::nullopt), NavigationResponsePolicy::allow},
        {response(true, 399), NavigationResponsePolicy::allow},
        {response(true, 200), NavigationResponsePolicy::allow},
    };
    for (const Case& c : allowed) EXPECT_EQ(webView().decideResponse(c.answer), c.decision);
    EXPECT_FALSE(overlayShown());

    // The overlay is still hidden when the engine hears the answer.
    class Recorder final : public WebViewNavigationDelegate {
    public:
        // Stands between the web view and the controller and forwards only the response decision;
        // the other callbacks do nothing while it is installed.
        explicit Recorder(std::shared_ptr<WebViewController> controller) : controller_(std::move(controller)) {}
        void decidePolicyForNavigationAction(WebView&, const WebNavigationAction&, ActionDecisionHandler) override {}
        void decidePolicyForNavigationResponse(WebView& view, const WebNavigationResponse& answer,
                                               ResponseDecisionHandler handler) override {
            // The lambda borrows handler by reference, so this relies on the controller answering
            // before the call returns.
            controller_->decidePolicyForNavigationResponse(view, answer, [&](NavigationResponsePolicy policy) {
                // The overlay is read before the policy is passed on, which fixes the order:
                // decision first, overlay afterwards.
                shownAtDecision = !controller_->errorView()->isHidden();
                handler(policy);
            });
        }
        void didStartProvisionalNavigation(WebView&) override {}
        void didFail(WebView&, const PlatformError&) override {}
        void didFailProvisionalNavigation(WebView&, const PlatformError&) override {}
        void webContentProcessDidTerminate(WebView&) override {}
        // Stays empty until the controller answers, so the later comparison with false also fails
        // if no decision was ever made.
        std::optional<bool> shownAtDecision;

    private:
        std::shared_ptr<WebViewController> controller_;
    };
    auto recorder = std::make_shared<Recorder>(controller);
    webView().setNavigationDelegate(recorder);
    EXPECT_EQ(webView().decideResponse(response(true, 404, "https://app.example.test/missing")),
              NavigationResponsePolicy::cancel);
    EXPECT_EQ(recorder->shownAtDecision, false);
    EXPECT_TRUE(overlayShown());
    EXPECT_EQ(overlay().messageLabel->stringValue(), "HTTP 404 not found from https://app.example.test/missing");

    webView().setNavigationDelegate(controller);
    // Without an address in the answer, the message falls back on the environment's own URL. The
    // 503 also replaces the 404 still on the overlay.
    webView().decideResponse(response(true, 503, std::nullopt));
    EXPECT_EQ(overlay().messageLabel->stringValue(), "HTTP 503 service unavailable from " + productionURL);
    // The bundled environment gives no address to fall back on, so the message ends in a question
    // mark.
    controller->setEnvironment(AppEnvironment::bundled());
    webView().decideResponse(response(true, 418, std::nullopt));
    EXPECT_EQ(overlay().messageLabel->stringValue(), "HTTP 418 client error from ?");
}

TEST_F(WebNavigationTest, EachNavigationMakesThePageSayReadyAgain) {
    pageSaysReady();
    auto& bridge = *controller->bridge();
    bridge.setPageDrawsUpdates(true);
    // The counter is compared with its value just before the navigation, so the check does not
    // depend on how many documents opening the window has counted.
    const auto generation = bridge.documentGeneration();
    webView().startNavigation();
    EXPECT_FALSE(bridge.pageReady());
    EXPECT_FALSE(bridge.pageDrawsUpdates());
    EXPECT_EQ(bridge.documentGeneration(), generation + 1);

    // Calls into the page wait for the new document.
    controller->didBecomeActive();
    // pageSaysReady cleared the earlier scripts, so an empty list means that the foreground call
    // was held back.
    EXPECT_TRUE(webView().evaluatedScripts().empty());
}

TEST_F(WebNavigationTest, LoadFailuresShowTheOverlayUnlessCancelledOrAlreadyExplained) {
    const PlatformError offline =
        HttpError::make(HttpError::notConnectedToInternet, "The Internet connection appears to be offline.");
    // WebKit reports this error when a load is stopped by a policy decision, so it follows the
    // controller's own cancel of an HTTP error.
    const PlatformError interrupted{std::string(WebKitError::domain), 102, "Frame load interrupted"};

    webView().fail(HttpError::cancelledError());
    webView().fail(HttpError::cancelledError(), false);
    EXPECT_FALSE(overlayShown()) << "a cancelled load never shows the overlay";

    webView().fail(offline);
    EXPECT_EQ(overlay().messageLabel->stringValue(),
              "The Internet connection appears to be offline. (NSURLErrorDomain -1009)");

    // After an HTTP error the interrupted load that follows leaves the HTTP error on the overlay.
    controller->hideError();
    webView().decideResponse(response(true, 404));
    webView().fail(interrupted);
    EXPECT_EQ(overlay().messageLabel->stringValue(), "HTTP 404 not found from https://app.example.test/");

    // With the overlay hidden it is shown like any other error, committed or not.
    controller->hideError();
    // The same error is dropped above and shown here; the difference is whether the overlay is
    // already up.
    webView().fail(interrupted, false);
    EXPECT_TRUE(overlayShown());
    EXPECT_EQ(overlay().messageLabel->stringValue(), "Frame load interrupted (WebKitErrorDomain 102)");
}

TEST_F(WebNavigationTest, AnEndedContentProcessReloadsNowOrAtTheNextActivation) {
    webView().setUrl(productionURL + "home");
    rig.log->clear();
    webView().terminate();
    EXPECT_EQ(shellLines(), Strings{"[shell] web content process terminated; active=true"});
    EXPECT_EQ(webView().reloadCount(), 1);
    EXPECT_FALSE(overlayShown());

    // The page must be ready, or the empty script list further down would prove nothing: a call to
    // an unready page is held back anyway.
    pageSaysReady();
    application->setActive(false);
    rig.log->clear();
    webView().terminate();
    EXPECT_EQ(shellLines(), Strings{"[shell] web content process terminated; active=false"});
    EXPECT_EQ(webView().reloadCount(), 1) << "no reload in the background";
    EXPECT_TRUE(controller->needsReloadOnActive());

    application->setActive(true);
    // Activation does its work through the queue, so the reload is counted only after the queue
    // has run.
    rig.queue->runUntilIdle();
    EXPECT_EQ(webView().reloadCount(), 2);
    EXPECT_FALSE(controller->needsReloadOnActive());
    EXPECT_TRUE(webView().evaluatedScripts().empty()) << "the reload replaces the foreground call";

    // The first activation used up the pending reload. This second round therefore leaves the
    // count at 2 and makes the ordinary foreground call instead.
    application->setActive(false);
    application->setActive(true);
    rig.queue->runUntilIdle();
    EXPECT_EQ(webView().reloadCount(), 2);
    EXPECT_EQ(webView().evaluatedScripts(), Strings{"window.norv?.onForeground?.();"});
}

TEST_F(WebNavigationTest, ANewWindowRequestLoadsInTheSameViewAndNeverMakesAWindow) {
    // The null result tells the engine that no new view exists; the address is loaded in the
    // current one instead.
    EXPECT_EQ(webView().requestNewWindow(action(productionURL + "help", std::nullopt)), nullptr);
    EXPECT_EQ(loadedURLs(), (Strings{productionURL, productionURL + "help"}));

    // A request that names a frame, or has no URL, loads nothing.
    EXPECT_EQ(webView().requestNewWindow(action(productionURL + "other", true)), nullptr);
    EXPECT_EQ(webView().requestNewWindow(action(std::nullopt, std::nullopt)), nullptr);
    EXPECT_EQ(webView().loads().size(), 2u);
    EXPECT_EQ(webViews->made().size(), 1u);
    EXPECT_EQ(windows->made().size(), 1u);
}

}  // namespace
}  // namespace norv
